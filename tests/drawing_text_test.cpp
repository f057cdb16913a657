// Shift_JIS turned into UTF-8 for drawing: every character as itself, every
// bad byte as U+FFFD.
#include "drawing_text.h"

#include <gtest/gtest.h>

namespace {

const std::string FFFD = "\xef\xbf\xbd";

struct Conversion_Case {
    const char* name;
    std::string shift_jis;
    std::string utf8;
};

void PrintTo(const Conversion_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Conversion : public ::testing::TestWithParam<Conversion_Case> {};

TEST_P(Conversion, DrawsEachCharacterAndEachBadByte)
{
    EXPECT_EQ(shift_jis_for_drawing(GetParam().shift_jis), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Conversion,
    ::testing::Values(
        Conversion_Case{"empty", "", ""},
        Conversion_Case{"ascii_and_controls", "Sentence: a\tb\r", "Sentence: a\tb\r"},
        Conversion_Case{"kana_and_kanji", "\x82\xb1\x82\xf1\x8e\x9e\x8c\x76", "こん時計"},
        Conversion_Case{"half_width_katakana", "\xb1\xdf", "ｱﾟ"},
        Conversion_Case{"backslash_byte_is_a_backslash", "a\x5c" "b", "a\\b"},
        Conversion_Case{"code_page_932_extension", "\x87\x40", "①"},
        Conversion_Case{"lead_byte_at_the_end", "ab\x82", "ab" + FFFD},
        Conversion_Case{"lead_byte_before_a_space", "\x82 x", FFFD + " x"},
        Conversion_Case{"lead_byte_before_delete", "\x82\x7f", FFFD + "\x7f"},
        Conversion_Case{"byte_that_starts_nothing", "\x80z", FFFD + "z"},
        Conversion_Case{"pair_that_names_nothing", "\x85\x40!", FFFD + FFFD + "!"}),
    [](const ::testing::TestParamInfo<Conversion_Case>& info) { return std::string(info.param.name); });

} // namespace
