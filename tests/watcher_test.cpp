// What a watcher of the conversation sees: every step across the module's
// boundary, in order, with what was handed over and given back.
#include "test_support.h"

#include "clock.h"
#include "exchanges.h"
#include "shiori_event.h"
#include "shiori_module.h"
#include "posix/test_hooks.h"

namespace {

// One watcher callback as the test saw it. text and answer are copied out of the call so they can
// be checked after the callback returns.
struct Seen_Step {
    bool before;
    Shiori_Step step;
    std::string text;
    int result;
    bool answer_given;
    long length;
    std::string answer;
};

std::vector<Seen_Step> g_seen;

// The text is copied by text_length, so any NUL bytes in it are kept. The answer is read only in
// the after callback, and only with a positive length, through GlobalLock on the block.
void record(bool before, const Shiori_Call& call)
{
    // answer_given records only whether a block came back. For example, answer_null(3) gives false
    // with length 3.
    Seen_Step seen{before, call.step, std::string(), call.result, call.answer != nullptr,
                   call.length, std::string()};
    if (call.text != nullptr) {
        seen.text.assign(call.text, call.text_length);
    }
    if (!before && call.answer != nullptr && call.length > 0) {
        seen.answer.assign(static_cast<const char*>(GlobalLock(call.answer)),
                           static_cast<std::size_t>(call.length));
    }
    g_seen.push_back(seen);
}

void see_before(const Shiori_Call& call)
{
    record(true, call);
}

void see_after(const Shiori_Call& call)
{
    record(false, call);
}

class Watcher : public Program_Test {
protected:
    // The base SetUp resets g_shiori_watcher to all nulls, so the watcher must be installed after
    // it.
    void SetUp() override
    {
        Program_Test::SetUp();
        g_seen.clear();
        g_shiori_watcher = Shiori_Watcher{see_before, see_after, nullptr};
    }
};

TEST_F(Watcher, SeesEveryStepOfTheConversationAroundTheModulesCode)
{
    const std::string open_answer = answer_with_sentence("open");
    // The script makes the load return 5, answers the version request with "v" and OnTwOpen with
    // open_answer, then gives OnSecondChange a null answer with length 3.
    script(Module_Script().load_answers(5).answer("v").answer(open_answer).answer_null(3));
    const std::string file = module_path("korvel.dll");

    open_conversation(file.c_str(), "any text");
    std::string sentence;
    second_change(sentence);
    shutdown_exchange();

    const std::vector<Shiori_Step> steps = {STEP_LIBRARY, STEP_LOAD,    STEP_REQUEST, STEP_REQUEST,
                                            STEP_REQUEST, STEP_REQUEST, STEP_UNLOAD,  STEP_RELEASE};
    // Each of the 8 steps yields a before entry at 2*i and an after entry at 2*i+1, so 16 in all,
    // and the last one, at 15, is the after entry for STEP_RELEASE.
    ASSERT_EQ(g_seen.size(), steps.size() * 2);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_TRUE(g_seen[2 * i].before);
        EXPECT_FALSE(g_seen[2 * i + 1].before);
        EXPECT_EQ(g_seen[2 * i].step, steps[i]) << i;
        EXPECT_EQ(g_seen[2 * i + 1].step, steps[i]) << i;
    }
    EXPECT_EQ(g_seen[0].text, file);
    EXPECT_EQ(g_seen[1].result, 1);
    EXPECT_EQ(g_seen[2].text, "any text");
    EXPECT_EQ(g_seen[3].result, 5) << "the module's own answer, not the program's reading";
    EXPECT_EQ(g_seen[4].text, version_request());
    EXPECT_EQ(g_seen[5].answer, "v");
    EXPECT_EQ(g_seen[6].text, sentence_request("OnTwOpen"));
    EXPECT_EQ(g_seen[7].answer, open_answer);
    EXPECT_EQ(g_seen[7].length, static_cast<long>(open_answer.size()));
    EXPECT_EQ(g_seen[8].text, sentence_request("OnSecondChange"));
    EXPECT_FALSE(g_seen[9].answer_given);
    EXPECT_EQ(g_seen[9].length, 3);
    EXPECT_EQ(g_seen[10].text, sentence_request("OnTwClose"));
    EXPECT_EQ(g_seen[15].result, 1);

    // The module itself got the same texts.
    std::vector<Module_Call> calls = module_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].bytes, "any text");
}

TEST_F(Watcher, SeesALibraryThatDoesNotLoadAndNothingMore)
{
    // A library that fails to load yields only the STEP_LIBRARY pair, with result 0, and no load,
    // request, unload or release.
    open_conversation(module_path("no-such-module.so").c_str(), "d");
    shutdown_exchange();
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].step, STEP_LIBRARY);
    EXPECT_EQ(g_seen[1].result, 0);
}

// What the program has freed when the watcher hears that a step is done:
// the checker's guard stays over the answer block until then.
std::vector<std::pair<Shiori_Step, unsigned long>> g_frees_at_after;
std::vector<std::pair<Shiori_Step, unsigned long>> g_frees_at_done;

TEST_F(Watcher, HearsThatAStepIsDoneOnlyAfterItsAnswerBlockIsReleased)
{
    g_frees_at_after.clear();
    g_frees_at_done.clear();
    // No before callback here. The after and done callbacks each note the step and the running
    // count of global frees at that moment.
    g_shiori_watcher = Shiori_Watcher{
        nullptr, [](const Shiori_Call& call) { g_frees_at_after.emplace_back(call.step, g_global_frees); },
        [](const Shiori_Call& call) { g_frees_at_done.emplace_back(call.step, g_global_frees); }};
    script(Module_Script().answer("v").answer("o").answer_null(0));

    open_conversation(module_path("korvel.dll").c_str(), "d");
    std::string sentence;
    second_change(sentence);
    shutdown_exchange();

    // Every step heard as after is heard as done too, in the same order.
    ASSERT_EQ(g_frees_at_done.size(), g_frees_at_after.size());
    for (std::size_t i = 0; i < g_frees_at_done.size(); ++i) {
        EXPECT_EQ(g_frees_at_done[i].first, g_frees_at_after[i].first) << i;
    }
    // The version and OnTwOpen answers are blocks, freed between the two;
    // the null answer and the steps without an answer free nothing.
    EXPECT_EQ(g_frees_at_done[2].second, g_frees_at_after[2].second + 1);
    EXPECT_EQ(g_frees_at_done[3].second, g_frees_at_after[3].second + 1);
    EXPECT_EQ(g_frees_at_done[4].second, g_frees_at_after[4].second);
    EXPECT_EQ(g_frees_at_done[0].second, g_frees_at_after[0].second);
}

} // namespace
