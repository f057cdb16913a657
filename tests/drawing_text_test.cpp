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

// One character from each lead-byte range of the Windows Japanese code page
// that module texts use, each against its Unicode form, the extension kanji
// of people's and place names among them (the same kanji can come in two
// forms: NEC's selection of IBM's extension, and IBM's own).
INSTANTIATE_TEST_SUITE_P(
    LeadByteRanges, Conversion,
    ::testing::Values(
        Conversion_Case{"x81_ideographic_comma", "\x81\x41", "\u3001"},
        Conversion_Case{"x81_wave_dash_as_windows_maps_it", "\x81\x60", "\uff5e"},
        Conversion_Case{"x81_minus_as_windows_maps_it", "\x81\x7c", "\uff0d"},
        Conversion_Case{"x82_hiragana", "\x82\xa0", "\u3042"},
        Conversion_Case{"x83_katakana", "\x83\x41", "\u30a2"},
        Conversion_Case{"x84_cyrillic", "\x84\x47", "\u0416"},
        Conversion_Case{"x87_nec_special", "\x87\x8d", "\u337e"},
        Conversion_Case{"x88_first_kanji", "\x88\x9f", "\u4e9c"},
        Conversion_Case{"x9f_kanji", "\x9f\xfc", "\u6ecc"},
        Conversion_Case{"xe0_kanji", "\xe0\x40", "\u6f3e"},
        Conversion_Case{"xea_last_jis_kanji", "\xea\xa4", "\u7199"},
        Conversion_Case{"xed_nec_selected_ibm_kanji", "\xed\x40", "\u7e8a"},
        Conversion_Case{"xee_taka_nec_selected_form", "\xee\xe0", "\u9ad9"},
        Conversion_Case{"xfa_small_roman_one", "\xfa\x40", "\u2170"},
        Conversion_Case{"xfa_saki", "\xfa\xb1", "\ufa11"},
        Conversion_Case{"xfb_taka_ibm_form", "\xfb\xfc", "\u9ad9"},
        Conversion_Case{"xfc_kanji", "\xfc\x4b", "\u9ed1"},
        Conversion_Case{"a_name_in_a_sentence", "\xfb\xfc\x8b\xb4\x82\xb3\x82\xf1\x82\xc6\xfa\xb1", "\u9ad9\u6a4b\u3055\u3093\u3068\ufa11"}),
    [](const ::testing::TestParamInfo<Conversion_Case>& info) { return std::string(info.param.name); });

} // namespace
