// The clock line.
#include "clock.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

class Clock : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(g_clock_text, 0, sizeof g_clock_text);
    }

    Time_Zone_Setting zone_{"UTC0"};
};

struct Clock_Case {
    const char* name;
    const char* zone; // a POSIX TZ text, so that no zone database is needed
    std::time_t utc;
    std::string expected;
};

void PrintTo(const Clock_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Clock_Text : public Clock, public ::testing::WithParamInterface<Clock_Case> {};

TEST_P(Clock_Text, IsTheJapaneseNotationFilledWithBlanks)
{
    setenv("TZ", GetParam().zone, 1);
    tzset();
    update_clock_at(GetParam().utc);
    EXPECT_EQ(std::string(g_clock_text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, Clock_Text,
    ::testing::Values(
        // 2024年1月 5日  7時 8分 9秒: 26 bytes.
        Clock_Case{"SingleDigits", "UTC0", 1704438489,
                   "2024\x94\x4e" "1\x8c\x8e" " 5\x93\xfa" "  7\x8e\x9e" " 8\x95\xaa" " 9\x95\x62"},
        // 2023年12月31日 23時59分59秒: 27 bytes.
        Clock_Case{"DoubleDigits", "UTC0", 1704067199,
                   "2023\x94\x4e" "12\x8c\x8e" "31\x93\xfa" " 23\x8e\x9e" "59\x95\xaa" "59\x95\x62"},
        // The same moment nine hours east: already the next year there.
        Clock_Case{"EastOfUtcOnTheNextDay", "JST-9", 1704067199,
                   "2024\x94\x4e" "1\x8c\x8e" " 1\x93\xfa" "  8\x8e\x9e" "59\x95\xaa" "59\x95\x62"},
        // 4 July 2024 02:30:05 UTC is still the 3rd in New York, on summer
        // time (UTC-4): 22:30, not 21:30.
        Clock_Case{"SummerTimeOnTheDayBefore", "EST5EDT,M3.2.0,M11.1.0", 1720060205,
                   "2024\x94\x4e" "7\x8c\x8e" " 3\x93\xfa" " 22\x8e\x9e" "30\x95\xaa" " 5\x95\x62"},
        // 5 January 2024 03:00:00 UTC in the same zone in winter (UTC-5).
        Clock_Case{"WinterTimeOnTheDayBefore", "EST5EDT,M3.2.0,M11.1.0", 1704423600,
                   "2024\x94\x4e" "1\x8c\x8e" " 4\x93\xfa" " 22\x8e\x9e" " 0\x95\xaa" " 0\x95\x62"}),
    [](const ::testing::TestParamInfo<Clock_Case>& info) { return std::string(info.param.name); });

TEST_F(Clock, TheTwoDatesTake26And27Bytes)
{
    update_clock_at(1704438489);
    EXPECT_EQ(std::strlen(g_clock_text), 26u);
    update_clock_at(1704067199);
    EXPECT_EQ(std::strlen(g_clock_text), 27u);
}

TEST_F(Clock, LineStopsAtTheFirstNulAndNeverReadsPastTheText)
{
    std::memset(g_clock_text, 0, sizeof g_clock_text);
    EXPECT_EQ(clock_line(), "");
    std::memcpy(g_clock_text, "ab\0c", 4);
    EXPECT_EQ(clock_line(), "ab");
    std::memset(g_clock_text, 'x', sizeof g_clock_text);
    EXPECT_EQ(clock_line(), std::string(sizeof g_clock_text, 'x'));
    EXPECT_EQ(clock_line().data(), g_clock_text);
}

TEST_F(Clock, KeepsItsTextWhenTheTimeHasNoLocalTime)
{
    update_clock_at(1704067199);
    std::string before = g_clock_text;
    update_clock_at(std::numeric_limits<std::time_t>::max());
    EXPECT_EQ(std::string(g_clock_text), before);
}

TEST_F(Clock, UpdateClockWritesTheCurrentLocalTime)
{
    // Fourteen hours east of UTC: most days the local date is not UTC's.
    setenv("TZ", "LINT-14", 1);
    tzset();
    std::time_t before = std::time(nullptr);
    update_clock();
    std::string text = g_clock_text;
    std::time_t after = std::time(nullptr);
    // The second may turn between the two readings.
    update_clock_at(before);
    std::string at_before = g_clock_text;
    update_clock_at(after);
    EXPECT_TRUE(text == at_before || text == std::string(g_clock_text)) << text;
}

} // namespace
