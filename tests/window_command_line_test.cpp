// The Windows window's command line, tarnwhistle.exe [--watch] [MODULE],
// read as the system holds it (GetCommandLineW, the window double's here):
// which module is loaded, what its load gets, whether the watch runs, and
// the box and exit code 2 when the run cannot go on.
#include "window_test_support.h"

#include "charsets.h"
#include "exchanges.h"
#include "messages.h"
#include "module_watch.h"
#include "os_services.h"
#include "shiori_module.h"
#include "window_start.h"
#include "window_watch.h"

#include <fstream>

namespace {

// The same fixed instance handle as the entry tests use.
HINSTANCE const INSTANCE = reinterpret_cast<HINSTANCE>(0x400000);

// {folder}: a folder of the test's own; {module}: the recording module
// copied there under another name; {spaced}: the same in {spaced-folder},
// a folder with spaces in its name, under a name with spaces; {not-shiori}:
// a library without "load" under a .dll name; {text}: a text file named
// .dll; {missing}: no file at all.
struct Command_Line_Case {
    // The test's name, taken from this field.
    const char* name;
    // The command line, with placeholders that filled replaces.
    const char* line;
    // What happens: the module loaded from this folder ("program": the
    // program's own, where korvel.dll lies), or the run refused.
    const char* loads_from;
    // Whether the module watch is expected to be running after the start.
    bool watch;
    // 0 for a run that starts and 2 for a refused one.
    int exit_code;
    // For a refused run: what its box says, after the placeholders.
    std::vector<const char*> box_says;
};

void PrintTo(const Command_Line_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Command_Line : public Program_Test, public ::testing::WithParamInterface<Command_Line_Case> {
protected:
    // English is set so the box texts can be matched against English phrases.
    void SetUp() override
    {
        Program_Test::SetUp();
        set_language(LANGUAGE_ENGLISH);
        folder_ = dir_ + "/modules/";
        spaced_ = dir_ + "/a folder with spaces/";
        ASSERT_TRUE(make_folder(folder_));
        ASSERT_TRUE(make_folder(spaced_));
        // Each copy lies in a folder of the test's own, so the folder given to the load shows
        // which copy was loaded.
        ASSERT_TRUE(copy_file(module_path("korvel.dll"), folder_ + "other.dll"));
        ASSERT_TRUE(copy_file(module_path("korvel.dll"), spaced_ + "the module.dll"));
        ASSERT_TRUE(copy_file(module_path("module_without_load.so"), folder_ + "no shiori.dll"));
        // A file that exists under a .dll name but holds only text, so the load fails on what it
        // contains and not on a missing path.
        std::ofstream(folder_ + "plain.dll") << "plain text\n";
    }

    void TearDown() override
    {
        // The watch is ended first, before the folders it may be watching are removed.
        module_watch_end();
        remove_tree(folder_);
        remove_tree(spaced_);
        Program_Test::TearDown();
    }

    std::string filled(std::string text) const
    {
        const std::pair<std::string, std::string> places[] = {
            {"{folder}", folder_},
            {"{module}", folder_ + "other.dll"},
            {"{spaced}", spaced_ + "the module.dll"},
            {"{spaced-folder}", spaced_},
            {"{not-shiori}", folder_ + "no shiori.dll"},
            {"{text}", folder_ + "plain.dll"},
            {"{missing}", folder_ + "missing.dll"},
        };
        for (const auto& place : places) {
            // Each search starts again from the beginning, so every occurrence of a placeholder is
            // replaced, not just the first.
            for (std::size_t at = text.find(place.first); at != std::string::npos; at = text.find(place.first)) {
                text.replace(at, place.first.size(), place.second);
            }
        }
        return text;
    }

    int run(const std::string& line)
    {
        // The line reaches WinMain only through the double's GetCommandLineW, as UTF-16; the ANSI
        // command line stays empty, so any module found must have come from the wide line.
        g_window_double.command_line = utf16_of_text(CHARSET_UTF8, line);
        // A queued quit ends a run that starts, right after its start-up.
        g_window_double.queue = {make_msg(WM_QUIT, 0)};
        char ansi_line[] = "";
        return WinMain(INSTANCE, nullptr, ansi_line, SW_SHOWDEFAULT);
    }

    std::string folder_;
    std::string spaced_;
};

TEST_P(Command_Line, LoadsTheModuleItNamesOrRefusesWithABox)
{
    const Command_Line_Case& c = GetParam();
    script(Module_Script());

    EXPECT_EQ(run(filled(c.line)), c.exit_code);

    std::vector<Module_Call> module = module_calls();
    std::vector<Double_Call> boxes = calls_named("MessageBoxW");
    // An empty loads_from marks a refused run.
    if (std::string(c.loads_from).empty()) {
        EXPECT_TRUE(module.empty()) << "the module of a refused run was called";
        EXPECT_TRUE(calls_named("ShowWindow").empty()) << "the window of a refused run showed";
        EXPECT_FALSE(watching());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Tarnwhistle");
        // The box has no owner, because no window exists yet, and shows MB_OK with MB_ICONSTOP.
        EXPECT_EQ(boxes[0].args, (std::vector<long long>{0, MB_OK | MB_ICONSTOP}));
        for (const char* part : c.box_says) {
            EXPECT_NE(boxes[0].text.find(filled(part)), std::string::npos)
                << "the box reads \"" << boxes[0].text << "\", without \"" << filled(part) << "\"";
        }
        return;
    }
    // The message is streamed only when the expectation fails, and it fails only when boxes holds
    // an element, so boxes[0] exists.
    EXPECT_TRUE(boxes.empty()) << describe(boxes[0]);
    // At least the load, the version request and OnTwOpen.
    ASSERT_GE(module.size(), 3u);
    EXPECT_EQ(module[0].name, "load");
    // module[0].bytes holds the folder passed to the load, so the expected folder is the program's
    // own or the one the line names.
    std::string expected = std::string(c.loads_from) == "program" ? std::string(TW_TEST_MODULE_DIR)
                                                                 : filled(c.loads_from);
    EXPECT_EQ(module[0].bytes, expected);
    EXPECT_EQ(module_requests()[1], sentence_request("OnTwOpen"));
    EXPECT_EQ(watching(), c.watch);
    if (c.watch) {
        EXPECT_EQ(g_module_watch.dir, expected) << "the watch watches the folder of the module it loads";
    }
}

// In SpacesNotQuoted the unquoted path splits at each blank, so ".../a", "folder", "with" and the
// rest become separate arguments, and the box names "folder" as the argument that is one MODULE
// too many.
INSTANTIATE_TEST_SUITE_P(
    Lines, Command_Line,
    ::testing::Values(
        Command_Line_Case{"None", "tarnwhistle.exe", "program", false, 0, {}},
        Command_Line_Case{"NoneAfterAQuotedProgram", "\"C:\\Program Files\\tarnwhistle.exe\"", "program", false, 0, {}},
        Command_Line_Case{"Watch", "tarnwhistle.exe --watch", "program", true, 0, {}},
        Command_Line_Case{"Module", "tarnwhistle.exe {module}", "{folder}", false, 0, {}},
        Command_Line_Case{"QuotedModule", "tarnwhistle.exe \"{module}\"", "{folder}", false, 0, {}},
        Command_Line_Case{"ModuleAfterDoubleDash", "tarnwhistle.exe -- {module}", "{folder}", false, 0, {}},
        Command_Line_Case{"WatchModule", "tarnwhistle.exe --watch \"{module}\"", "{folder}", true, 0, {}},
        Command_Line_Case{"ModuleThenWatch", "tarnwhistle.exe \"{module}\" --watch", "{folder}", true, 0, {}},
        // As Explorer runs a module dropped on the program's icon.
        Command_Line_Case{"DroppedWithSpaces", "\"C:\\Program Files\\tarnwhistle.exe\" \"{spaced}\"",
                          "{spaced-folder}", false, 0, {}},
        Command_Line_Case{"SpacesNotQuoted", "tarnwhistle.exe {spaced}", "", false, 2,
                          {"one MODULE only, not also folder", "usage: tarnwhistle.exe [--watch] [MODULE]"}},
        Command_Line_Case{"UnknownOption", "tarnwhistle.exe --bogus", "", false, 2,
                          {"unknown option --bogus", "usage: tarnwhistle.exe [--watch] [MODULE]"}},
        Command_Line_Case{"TwoModules", "tarnwhistle.exe \"{module}\" \"{spaced}\"", "", false, 2,
                          {"one MODULE only, not also {spaced}", "usage: tarnwhistle.exe [--watch] [MODULE]"}},
        Command_Line_Case{"EmptyModule", "tarnwhistle.exe \"\"", "", false, 2,
                          {"an empty MODULE", "usage: tarnwhistle.exe [--watch] [MODULE]"}},
        Command_Line_Case{"MissingModule", "tarnwhistle.exe \"{missing}\"", "", false, 2,
                          {"The module cannot be loaded:\n{missing}\n\n", "missing.dll"}},
        Command_Line_Case{"TextFile", "tarnwhistle.exe \"{text}\"", "", false, 2,
                          {"The module cannot be loaded:\n{text}\n\n", "plain.dll"}},
        Command_Line_Case{"WatchMissingModule", "tarnwhistle.exe --watch \"{missing}\"", "", false, 2,
                          {"The module cannot be loaded:\n{missing}\n\n"}},
        Command_Line_Case{"NoShioriModule", "tarnwhistle.exe \"{not-shiori}\"", "", false, 2,
                          {"{not-shiori} is no SHIORI module: it does not export load."}}),
    [](const ::testing::TestParamInfo<Command_Line_Case>& info) { return std::string(info.param.name); });

// Splitting as Windows programs split their command line: the program's
// name first, then blanks, quotes and backslashes.
struct Split_Case {
    // The test's name, taken from this field.
    const char* name;
    // The whole command line, with the program's name first.
    const char16_t* line;
    // Only the arguments after the program's name are expected.
    std::vector<std::u16string> arguments;
};

void PrintTo(const Split_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Splitting : public ::testing::TestWithParam<Split_Case> {};

TEST_P(Splitting, GivesTheArgumentsAfterTheProgramsName)
{
    // The split drops the program's name and returns the rest as UTF-16 strings.
    EXPECT_EQ(split_command_line(GetParam().line), GetParam().arguments);
}

// Backslashes count only before a quote: in a\"b the pair gives a literal quote, giving a"b; in
// "a\\" the two backslashes give one, and the quote closes, giving a\; inside quotes a doubled
// quote gives one quote.
INSTANTIATE_TEST_SUITE_P(
    Lines, Splitting,
    ::testing::Values(
        Split_Case{"NameOnly", u"tarnwhistle.exe", {}},
        Split_Case{"QuotedNameWithSpaces", u"\"C:\\Program Files\\t w.exe\"  --watch", {u"--watch"}},
        Split_Case{"NameBackslashesStay", u"C:\\tw\\tarnwhistle.exe a", {u"a"}},
        Split_Case{"BlanksBetween", u"p  a\t b ", {u"a", u"b"}},
        Split_Case{"QuotesAroundBlanks", u"p \"C:\\モジュール 置き場\\korvel テスト.dll\"",
                   {u"C:\\モジュール 置き場\\korvel テスト.dll"}},
        Split_Case{"QuotesInsideAnArgument", u"p C:\\t\"w x\"\\c.dll", {u"C:\\tw x\\c.dll"}},
        Split_Case{"EmptyQuoted", u"p \"\" x", {u"", u"x"}},
        Split_Case{"BackslashQuote", u"p a\\\"b", {u"a\"b"}},
        Split_Case{"TwoBackslashesBeforeAQuote", u"p \"a\\\\\" b", {u"a\\", u"b"}},
        Split_Case{"BackslashesElsewhereStay", u"p a\\\\b\\", {u"a\\\\b\\"}},
        Split_Case{"DoubledQuoteInsideQuotes", u"p \"a\"\"b\"", {u"a\"b"}}),
    [](const ::testing::TestParamInfo<Split_Case>& info) { return std::string(info.param.name); });

} // namespace
