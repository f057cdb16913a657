// Binding a module file and carrying texts across its boundary, with real
// test modules.
#include "test_support.h"

#include "posix/test_hooks.h"
#include "shiori_module.h"

namespace {

// All tests here go through the global g_shiori, with calls scripted and recorded by the fixture's
// helpers.
class Binding : public Program_Test {
protected:
    // Binds the full recording module; its load is scripted to accept.
    void bind(const Module_Script& answers = Module_Script())
    {
        script(answers);
        // ASSERT_EQ inside a void helper returns only from bind. A test that calls bind keeps
        // running after a failed bind, and its later checks also fail.
        ASSERT_EQ(g_shiori.load(module_path("korvel.dll").c_str(), "dir"), 1);
    }
};

// If the file does not load, none of the four fields is set.
TEST_F(Binding, MissingFileLeavesEverythingNull)
{
    EXPECT_EQ(g_shiori.load((dir_ + "/no-such-module.dll").c_str(), "dir"), 0);
    EXPECT_EQ(g_shiori.instance, nullptr);
    EXPECT_EQ(g_shiori.load_fn, nullptr);
    EXPECT_EQ(g_shiori.unload_fn, nullptr);
    EXPECT_EQ(g_shiori.request_fn, nullptr);
}

// The case lists which exports are bound when loading stops. The three cases show that binding
// goes load, unload, request and stops at the first one missing, so every export after it stays
// null.
struct Missing_Export_Case {
    const char* file;
    bool load_fn_set;
    bool unload_fn_set;
};

void PrintTo(const Missing_Export_Case& c, std::ostream* os)
{
    *os << c.file;
}

class Missing_Export : public Binding, public ::testing::WithParamInterface<Missing_Export_Case> {};

TEST_P(Missing_Export, StopsAtTheFirstMissingExportWithoutCallingLoad)
{
    const Missing_Export_Case& c = GetParam();
    EXPECT_EQ(g_shiori.load(module_path(c.file).c_str(), "dir"), 0);
    // The library itself stays loaded even though binding failed. Unbound_Module shows that a
    // later unload still releases it.
    EXPECT_NE(g_shiori.instance, nullptr);
    EXPECT_EQ(g_shiori.load_fn != nullptr, c.load_fn_set);
    EXPECT_EQ(g_shiori.unload_fn != nullptr, c.unload_fn_set);
    EXPECT_EQ(g_shiori.request_fn, nullptr);
    EXPECT_TRUE(module_calls().empty()) << "the module's load must not be called";
}

INSTANTIATE_TEST_SUITE_P(Modules, Missing_Export,
                         ::testing::Values(Missing_Export_Case{"module_without_load.so", false, false},
                                           Missing_Export_Case{"module_without_unload.so", true, false},
                                           Missing_Export_Case{"module_without_request.so", true, true}));

// Each pair is the answer scripted for the module's load, then the value g_shiori.load must
// return.
class Load_Answer : public Binding, public ::testing::WithParamInterface<std::pair<int, int>> {};

// Only an answer of 1 counts as success; 0, 2 and -1 all give 0. All three exports stay bound
// either way, and the module's load is called exactly once.
TEST_P(Load_Answer, OnlyExactlyOneIsSuccess)
{
    script(Module_Script().load_answers(GetParam().first));
    EXPECT_EQ(g_shiori.load(module_path("korvel.dll").c_str(), "dir"), GetParam().second);
    EXPECT_NE(g_shiori.request_fn, nullptr);
    ASSERT_EQ(module_calls().size(), 1u);
    EXPECT_EQ(module_calls()[0].name, "load");
}

INSTANTIATE_TEST_SUITE_P(Answers, Load_Answer,
                         ::testing::Values(std::make_pair(0, 0), std::make_pair(1, 1),
                                           std::make_pair(2, 0), std::make_pair(-1, 0)));

// The module gets the text's bytes and their length; one 0 byte follows them
// in the block, outside the length, for modules that read up to a NUL.
void expect_text_handed_over(const Module_Call& call, const std::string& text)
{
    // The length is the byte count of the whole text, so an embedded 0 byte counts toward it.
    EXPECT_EQ(call.length, static_cast<long>(text.size()));
    EXPECT_EQ(call.bytes, text);
    // call.after is the byte just past the reported length; it must be the 0 byte.
    EXPECT_EQ(call.after, 0) << "a 0 byte after the text";
    // When exact_block_sizes() holds, the block must be exactly length + 1. Otherwise the test
    // only checks that it is at least that size.
    if (exact_block_sizes()) {
        EXPECT_EQ(call.block, text.size() + 1) << "the text and its 0 byte, no more";
    } else {
        EXPECT_GE(call.block, text.size() + 1);
    }
}

TEST_F(Binding, LoadHandsOverTheTextsBytesWithANulAfterThem)
{
    const std::string text = "C:\\Tools\\ab\\";
    // Asserting the size pins the expected length to 12 for the checks that follow.
    ASSERT_EQ(text.size(), 12u);
    g_shiori.load(module_path("korvel.dll").c_str(), text.c_str());

    std::vector<Module_Call> calls = module_calls();
    ASSERT_EQ(calls.size(), 1u);
    expect_text_handed_over(calls[0], text);
}

TEST_F(Binding, AnEmptyTextIsHandedOverAsLengthZero)
{
    // An empty text still gets a block, holding just the 0 byte, handed over with length 0.
    g_shiori.load(module_path("korvel.dll").c_str(), "");
    std::vector<Module_Call> calls = module_calls();
    ASSERT_EQ(calls.size(), 1u);
    expect_text_handed_over(calls[0], "");
}

TEST_F(Binding, RequestHandsOverTheTextsBytesWithANulAfterThem)
{
    bind();
    // The explicit length of 34 keeps the embedded 0 byte and everything after it. The module must
    // receive all 34 bytes, with length 34.
    const std::string text("GET Sentence\r\nwith a \0 inside\r\n\r\n", 34);
    g_shiori.request(text);

    std::vector<Module_Call> calls = module_calls();
    // calls[0] is the load made by bind, and calls[1] is this request.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].name, "request");
    expect_text_handed_over(calls[1], text);
}

// Such a module would read past a block that ends with the text.
TEST_F(Binding, AModuleReadingUpToANulSeesExactlyTheTexts)
{
    // With read_to_nul the module reads each text up to a 0 byte rather than by the length it is
    // given. The recorded bytes can equal the texts only if that 0 byte directly follows each text
    // in its block.
    script(Module_Script().read_to_nul());
    const std::string dir = "C:\\Tools\\ab\\";
    ASSERT_EQ(g_shiori.load(module_path("korvel.dll").c_str(), dir.c_str()), 1);
    g_shiori.request("GET Version SHIORI/2.0\r\n\r\n");

    std::vector<Module_Call> calls = module_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes, dir);
    EXPECT_EQ(calls[0].length, 12);
    EXPECT_EQ(calls[1].bytes, "GET Version SHIORI/2.0\r\n\r\n");
}

TEST_F(Binding, AnswerIsTheReportedLengthOfTheBlockNulsKept)
{
    std::string block(40, 'x');
    // The block is 40 bytes of 'x' whose first 25 are replaced by 5 + 6 + 14 bytes, two of them 0
    // bytes. With a reported length of 25, request must return exactly those 25 bytes, 0 bytes
    // kept and the 'x' tail dropped.
    block.replace(0, 25, std::string("0123\0" "56789\0" "abcdefghijklmn", 25));
    // The second scripted answer reports length 0, so the second request must return the empty
    // answer whatever the block holds.
    bind(Module_Script().answer_block(block, 25).answer_block("ignored", 0));

    EXPECT_EQ(g_shiori.request("first"), block.substr(0, 25));
    EXPECT_EQ(g_shiori.request("second"), "") << "length 0 is the empty answer";
}

struct Unsafe_Answer_Case {
    const char* name;
    Module_Script answers;
};

void PrintTo(const Unsafe_Answer_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Unsafe_Answer : public Binding, public ::testing::WithParamInterface<Unsafe_Answer_Case> {};

// A null handle (even with length 12) or a negative length (-3) must both yield an empty answer.
TEST_P(Unsafe_Answer, IsTakenAsEmpty)
{
    bind(GetParam().answers);
    EXPECT_EQ(g_shiori.request("GET Version\r\n\r\n"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Unsafe_Answer,
    ::testing::Values(Unsafe_Answer_Case{"NullHandle", Module_Script().answer_null(12)},
                      Unsafe_Answer_Case{"NegativeLength", Module_Script().answer_block("abcdef", -3)}),
    [](const ::testing::TestParamInfo<Unsafe_Answer_Case>& info) { return std::string(info.param.name); });

TEST_F(Binding, AnswerLongerThanItsBlockIsCutToTheBlock)
{
    // The answer claims 100000 bytes from a block that holds only 10 bytes of text, and request
    // must copy no more than the block holds.
    bind(Module_Script().answer_block("0123456789", 100000));
    std::string answer = g_shiori.request("x");
    EXPECT_EQ(answer.substr(0, 10), "0123456789");
    if (exact_block_sizes()) {
        EXPECT_EQ(answer, "0123456789");
    } else {
        EXPECT_LT(answer.size(), 100000u);
    }
}

TEST_F(Binding, ATextWhoseBlockCannotBeHadIsNotHandedOver)
{
    // With one allocation failure set up, the block for load's text cannot be made. load returns 0
    // and the module's load is never called, yet the exports were already bound.
    g_global_alloc_failures = 1;
    EXPECT_EQ(g_shiori.load(module_path("korvel.dll").c_str(), "dir"), 0);
    EXPECT_NE(g_shiori.request_fn, nullptr);
    EXPECT_TRUE(module_calls().empty()) << "the module's load must not be called";

    // After a normal bind, a request whose block cannot be made returns "" without reaching the
    // module; only the load is recorded.
    bind(Module_Script().answer("not asked"));
    g_global_alloc_failures = 1;
    EXPECT_EQ(g_shiori.request("GET Version SHIORI/2.0\r\n\r\n"), "");
    std::vector<Module_Call> calls = module_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "load");
}

TEST_F(Binding, AnAnswerThatCannotBeCopiedIsStillReleased)
{
    const std::size_t size = 1 << 20;
    // A 1 MiB answer, whose copy into the returned string is made to throw.
    bind(Module_Script().answer(std::string(size, 'a')));
    unsigned long frees_before = g_global_frees;
    // With allocations failing from half the answer's size, the copy throws std::bad_alloc. The
    // answer block must still be freed exactly once, as counted by g_global_frees.
    g_fail_new_from = size / 2;
    EXPECT_THROW(g_shiori.request("x"), std::bad_alloc);
    // The limit is set back to 0 before the check below, whose failure message would itself
    // allocate.
    g_fail_new_from = 0;
    EXPECT_EQ(g_global_frees, frees_before + 1) << "the answer block was not released";
}

TEST_F(Binding, UnloadReleasesTheLibraryAndKeepsTheFields)
{
    bind();
    // A copy taken before unload, so each field can be compared after it.
    Shiori_Module before = g_shiori;
    EXPECT_EQ(g_shiori.unload(), 1);
    EXPECT_EQ(g_shiori.instance, before.instance);
    EXPECT_EQ(g_shiori.load_fn, before.load_fn);
    EXPECT_EQ(g_shiori.unload_fn, before.unload_fn);
    EXPECT_EQ(g_shiori.request_fn, before.request_fn);
    std::vector<Module_Call> calls = module_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].name, "unload");
}

// A module that failed to bind still gets requests and an unload from the
// program; none of them may go through a missing entry point, and a library
// whose load was never called gets no unload either.
struct Unbound_Case {
    const char* file; // null: nothing was loaded
    // What unload must return: 0 when nothing was loaded, 1 when a loaded library was released.
    int unload_result;
    // Whether the module's own unload must appear among the recorded calls.
    bool module_unload_called;
};

void PrintTo(const Unbound_Case& c, std::ostream* os)
{
    *os << (c.file == nullptr ? "nothing loaded" : c.file);
}

class Unbound_Module : public Binding, public ::testing::WithParamInterface<Unbound_Case> {};

TEST_P(Unbound_Module, RequestAnswersEmptyAndUnloadSkipsWhatIsMissing)
{
    const Unbound_Case& c = GetParam();
    if (c.file != nullptr) {
        g_shiori.load(module_path(c.file).c_str(), "dir");
    }
    // Without all three exports bound, request answers "" and makes no call.
    EXPECT_EQ(g_shiori.request("GET Version SHIORI/2.0\r\n\r\n"), "");
    EXPECT_EQ(g_shiori.unload(), c.unload_result);

    std::vector<Module_Call> calls = module_calls();
    EXPECT_EQ(calls.size(), c.module_unload_called ? 1u : 0u);
    // The !calls.empty() guard keeps a missing call a failed size check rather than an
    // out-of-range index.
    if (c.module_unload_called && !calls.empty()) {
        EXPECT_EQ(calls[0].name, "unload");
    }
}

// Each partly bound module has its library released (1), but its unload is never called, because
// its load never was.
INSTANTIATE_TEST_SUITE_P(Modules, Unbound_Module,
                         ::testing::Values(Unbound_Case{nullptr, 0, false},
                                           Unbound_Case{"module_without_load.so", 1, false},
                                           Unbound_Case{"module_without_unload.so", 1, false},
                                           Unbound_Case{"module_without_request.so", 1, false}));

} // namespace
