// The GTK program's command line.
#include "program_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of the table. The error text is compared only when the row is rejected. The module,
// help, version and watch fields are compared only when it is accepted. watch defaults to false,
// so the rows before the watch rows leave it out.
struct Options_Case {
    const char* name;
    std::vector<std::string> arguments;
    bool accepted;
    std::string module;
    bool help;
    bool version;
    std::string error;
    bool watch = false;
};

// gtest calls this to print a parameter in its failure messages. Printing only the name keeps
// those messages to one readable word.
void PrintTo(const Options_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Options : public ::testing::TestWithParam<Options_Case> {};

TEST_P(Options, AreReadAsTheUserMeantThem)
{
    const Options_Case& c = GetParam();
    // A real argv starts with the program's own name, so it goes first here. The cases list only
    // the words that follow it.
    std::vector<std::string> words = {"tarnwhistle"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    // argv holds pointers into the strings' own buffers, so words must not grow or be reallocated
    // after this loop. For the empty_module row, &word[0] points at the empty string's terminating
    // NUL, which gives an empty C string.
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    Program_Options options;
    std::string error;
    // ASSERT ends the test when acceptance differs, so the checks below never read a result the
    // parser did not finish.
    ASSERT_EQ(parse_program_options(static_cast<int>(argv.size()), argv.data(), options, error), c.accepted);
    // A rejected line is judged only by its message, e.g. {"a.so", "b.so"} must give "one MODULE
    // only, not also b.so". The options are left unchecked.
    if (!c.accepted) {
        EXPECT_EQ(error, c.error);
        return;
    }
    EXPECT_EQ(options.module, c.module);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
    EXPECT_EQ(options.watch, c.watch);
}

// The last argument names each instance after its row's name, so every name must be unique and a
// valid identifier. The "--" rows show that a dash-started word after it, even "--watch", becomes
// the module and sets no option.
INSTANTIATE_TEST_SUITE_P(
    Lines, Options,
    ::testing::Values(
        Options_Case{"nothing_is_korvel_beside_the_program", {}, true, "", false, false, ""},
        Options_Case{"a_module", {"engine/korvel.so"}, true, "engine/korvel.so", false, false, ""},
        Options_Case{"help", {"--help"}, true, "", true, false, ""},
        Options_Case{"short_help", {"-h"}, true, "", true, false, ""},
        Options_Case{"version", {"--version"}, true, "", false, true, ""},
        Options_Case{"a_lone_dash_is_a_file", {"-"}, true, "-", false, false, ""},
        Options_Case{"double_dash_ends_the_options", {"--", "-odd.so"}, true, "-odd.so", false, false, ""},
        Options_Case{"unknown_long_option", {"--ticks", "3"}, false, "", false, false, "unknown option --ticks"},
        Options_Case{"unknown_short_option", {"x.so", "-v"}, false, "", false, false, "unknown option -v"},
        Options_Case{"two_modules", {"a.so", "b.so"}, false, "", false, false, "one MODULE only, not also b.so"},
        Options_Case{"empty_module", {""}, false, "", false, false, "an empty MODULE"},
        Options_Case{"watch_korvel_beside_the_program", {"--watch"}, true, "", false, false, "", true},
        Options_Case{"watch_a_module", {"--watch", "engine/korvel.so"}, true, "engine/korvel.so", false, false, "", true},
        Options_Case{"watch_after_the_module", {"engine/korvel.so", "--watch"}, true, "engine/korvel.so", false, false, "",
                     true},
        Options_Case{"watch_as_a_file_after_double_dash", {"--", "--watch"}, true, "--watch", false, false, ""}),
    [](const ::testing::TestParamInfo<Options_Case>& info) { return std::string(info.param.name); });

} // namespace
