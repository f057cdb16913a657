// The checker's command line.
#include "check_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The vector is taken by value, so inserting a program name as argv[0] leaves the caller's list
// untouched. Each case then lists only what follows the program name, as a real argv would.
bool parse(std::vector<const char*> arguments, Check_Options& options, std::string& error)
{
    arguments.insert(arguments.begin(), "tarnwhistle-check");
    return parse_check_options(static_cast<int>(arguments.size()), arguments.data(), options,
                               error);
}

// With only a module given, every other option keeps its default: 3 ticks, no interval, slow at
// 100 ms, timeout at 10000 ms, no mode and no JUnit file.
TEST(Check_Options, DefaultsAreTheProgramsConversation)
{
    Check_Options options;
    std::string error;
    ASSERT_TRUE(parse({"korvel.dll"}, options, error)) << error;
    EXPECT_EQ(options.module, "korvel.dll");
    EXPECT_EQ(options.ticks, 3u);
    EXPECT_EQ(options.interval_ms, 0u);
    EXPECT_FALSE(options.dir_given);
    EXPECT_FALSE(options.json);
    EXPECT_EQ(options.slow_ms, 100u);
    EXPECT_EQ(options.timeout_ms, 10000u);
    EXPECT_FALSE(options.watch);
    EXPECT_EQ(options.soak, 0u);
    EXPECT_EQ(options.reload, 0u);
    EXPECT_EQ(options.junit, "");
}

TEST(Check_Options, ReadsEachLongMode)
{
    Check_Options watch;
    Check_Options soak;
    Check_Options reload;
    std::string error;
    ASSERT_TRUE(parse({"--watch", "m.so"}, watch, error)) << error;
    // Counts are read both as a separate argument and after "=", and --soak takes values as large
    // as 1000000.
    ASSERT_TRUE(parse({"--soak", "1000000", "--interval=5", "m.so"}, soak, error)) << error;
    ASSERT_TRUE(parse({"--reload=20", "--json", "m.so"}, reload, error)) << error;
    EXPECT_TRUE(watch.watch);
    EXPECT_EQ(soak.soak, 1000000u);
    EXPECT_EQ(soak.interval_ms, 5u);
    EXPECT_EQ(reload.reload, 20u);
    EXPECT_TRUE(reload.json);
}

TEST(Check_Options, ReadsEveryOptionInBothForms)
{
    Check_Options options;
    std::string error;
    // The "--" ends the options, so "-odd name.dll" is taken as the module despite its leading
    // dash and its space.
    ASSERT_TRUE(parse({"--ticks", "7", "--interval=1000", "--dir", "C:\\m\\", "--json",
                       "--slow=5", "--timeout", "250", "--", "-odd name.dll"},
                      options, error))
        << error;
    EXPECT_EQ(options.ticks, 7u);
    EXPECT_EQ(options.interval_ms, 1000u);
    EXPECT_TRUE(options.dir_given);
    EXPECT_EQ(options.dir, "C:\\m\\");
    EXPECT_TRUE(options.json);
    EXPECT_EQ(options.slow_ms, 5u);
    EXPECT_EQ(options.timeout_ms, 250u);
    EXPECT_EQ(options.module, "-odd name.dll");
}

// --junit is accepted in plain runs and with --watch, and it works alongside --json.
TEST(Check_Options, ReadsTheJunitFileInBothFormsBesideTheRunsThatReportCalls)
{
    Check_Options plain;
    Check_Options watch;
    std::string error;
    ASSERT_TRUE(parse({"--junit", "out/report.xml", "--json", "m.so"}, plain, error)) << error;
    ASSERT_TRUE(parse({"--watch", "--junit=r.xml", "m.so"}, watch, error)) << error;
    EXPECT_EQ(plain.junit, "out/report.xml");
    EXPECT_TRUE(plain.json);
    EXPECT_EQ(watch.junit, "r.xml");
    EXPECT_TRUE(watch.watch);
}

TEST(Check_Options, AnEmptyDirectoryTextIsGiven)
{
    Check_Options options;
    std::string error;
    // "--dir=" counts as given with an empty text; dir_given is what tells it apart from no --dir
    // at all.
    ASSERT_TRUE(parse({"--dir=", "m.so"}, options, error)) << error;
    EXPECT_TRUE(options.dir_given);
    EXPECT_EQ(options.dir, "");
}

struct Usage_Case {
    const char* name;
    std::vector<const char*> arguments;
    // A piece of text the error message must contain.
    const char* problem;
};

void PrintTo(const Usage_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Bad_Usage : public ::testing::TestWithParam<Usage_Case> {};

TEST_P(Bad_Usage, IsRefusedNamingTheProblem)
{
    Check_Options options;
    std::string error;
    EXPECT_FALSE(parse(GetParam().arguments, options, error));
    EXPECT_NE(error.find(GetParam().problem), std::string::npos) << error;
    // The error must fit on one line, with no newline anywhere in it.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// From these cases: number values must be whole, with no sign, suffix or overflow, and timeout and
// soak must not be 0. An option that needs a value fails as the last argument. --watch, --soak and
// --reload exclude one another. --junit needs a non-empty file and is refused with --soak or
// --reload.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Bad_Usage,
    ::testing::Values(
        Usage_Case{"NoModule", {}, "no module"},
        Usage_Case{"OnlyOptions", {"--json"}, "no module"},
        Usage_Case{"UnknownOption", {"--fast", "m.so"}, "unknown option \"--fast\""},
        Usage_Case{"NonNumericTicks", {"--ticks", "three", "m.so"}, "--ticks"},
        Usage_Case{"NegativeInterval", {"--interval=-1", "m.so"}, "--interval"},
        Usage_Case{"TrailingJunk", {"--slow", "10ms", "m.so"}, "--slow"},
        Usage_Case{"HugeCount", {"--ticks", "99999999999999999999", "m.so"}, "--ticks"},
        Usage_Case{"ZeroTimeout", {"--timeout", "0", "m.so"}, "--timeout"},
        Usage_Case{"MissingValue", {"m.so", "--ticks"}, "needs a value"},
        Usage_Case{"TwoModules", {"a.so", "b.so"}, "more than one module"},
        Usage_Case{"ZeroSoak", {"--soak", "0", "m.so"}, "--soak"},
        Usage_Case{"ReloadWithoutCount", {"m.so", "--reload"}, "needs a value"},
        Usage_Case{"TwoModes", {"--watch", "--soak", "10", "m.so"}, "cannot be combined"},
        Usage_Case{"JunitWithSoak", {"--junit", "r.xml", "--soak", "10", "m.so"}, "--junit"},
        Usage_Case{"JunitWithReload", {"--reload=3", "--junit=r.xml", "m.so"}, "--junit"},
        Usage_Case{"JunitWithoutFile", {"m.so", "--junit"}, "needs a value"},
        Usage_Case{"JunitEmptyFile", {"--junit=", "m.so"}, "--junit"}),
    [](const ::testing::TestParamInfo<Usage_Case>& info) { return std::string(info.param.name); });

} // namespace
