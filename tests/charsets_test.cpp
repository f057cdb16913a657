// The one decoder of the program's two charsets, as every window and the
// checker read texts with it.
#include "charsets.h"

#include <gtest/gtest.h>

namespace {

// The UTF-8 bytes of U+FFFD, which the decoder puts in place of bytes it cannot read as text.
const std::string FFFD = "\xef\xbf\xbd";

// One case: the bytes, their charset, the UTF-8 they must decode to, and the index of the first
// byte that is not text.
struct Decoding_Case {
    const char* name;
    Text_Charset charset;
    std::string bytes;
    std::string utf8;
    std::size_t first_not_text;
};

void PrintTo(const Decoding_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Decoding : public ::testing::TestWithParam<Decoding_Case> {};

// Both functions run on the same bytes, so the replacement characters and the reported position
// must agree.
TEST_P(Decoding, GivesEachCharacterAndMarksEachByteThatIsNotText)
{
    const Decoding_Case& c = GetParam();
    EXPECT_EQ(utf8_of_text(c.charset, c.bytes), c.utf8);
    EXPECT_EQ(first_not_text(c.charset, c.bytes), c.first_not_text);
}

// npos as first_not_text means every byte is text.
const std::size_t WHOLE = std::string_view::npos;
const Text_Charset SJIS = CHARSET_SHIFT_JIS;
const Text_Charset UTF8 = CHARSET_UTF8;

// In Shift_JIS, a lead byte whose next byte cannot be a trail byte becomes one U+FFFD, and the
// next byte is then read on its own, so the space, the delete and the newline survive. The
// reported position is that of the lead byte: 2 in "ab" plus a lead byte. A well-formed pair with
// no character becomes one U+FFFD for both bytes, reported at its first byte (1).
INSTANTIATE_TEST_SUITE_P(
    ShiftJis, Decoding,
    ::testing::Values(
        Decoding_Case{"empty", SJIS, "", "", WHOLE},
        Decoding_Case{"ascii_and_controls", SJIS, "Sentence: a\tb\r", "Sentence: a\tb\r", WHOLE},
        Decoding_Case{"kana_and_kanji", SJIS, "\x82\xb1\x82\xf1\x8e\x9e\x8c\x76", "こん時計", WHOLE},
        // A trail byte 0x5C is part of its character, not a backslash.
        Decoding_Case{"hyo_with_0x5c_trail", SJIS, "\x95\x5c\x8e\xa6", "表示", WHOLE},
        Decoding_Case{"so_with_0x5c_trail", SJIS, "\x83\x5c\x83\x74\x83\x67", "ソフト", WHOLE},
        Decoding_Case{"lone_0x5c_is_a_backslash", SJIS, "a\x5c" "b", "a\\b", WHOLE},
        Decoding_Case{"half_width_katakana", SJIS, "\xb1\xdf\xa1", "ｱﾟ｡", WHOLE},
        Decoding_Case{"code_page_932_extension", SJIS, "\x87\x40", "①", WHOLE},
        Decoding_Case{"lead_byte_at_the_end", SJIS, "ab\x82", "ab" + FFFD, 2},
        Decoding_Case{"lead_byte_before_a_space", SJIS, "\x82 x", FFFD + " x", 0},
        Decoding_Case{"lead_byte_before_delete", SJIS, "\x82\x7f", FFFD + "\x7f", 0},
        Decoding_Case{"lead_byte_before_a_newline", SJIS, "\x93\xfa\x93\n", "日" + FFFD + "\n", 2},
        Decoding_Case{"bytes_that_start_nothing", SJIS, "\x80z\xa0\xfd\xfe\xff", FFFD + "z" + FFFD + FFFD + FFFD + FFFD, 0},
        // Well formed, but code page 932 gives it no character: one U+FFFD
        // for the pair, and no text.
        Decoding_Case{"pair_that_names_nothing", SJIS, "a\x85\x40!", "a" + FFFD + "!", 1}),
    [](const ::testing::TestParamInfo<Decoding_Case>& info) { return std::string(info.param.name); });

// In UTF-8, each byte of an ill-formed sequence gets its own U+FFFD. An overlong, a surrogate, a
// value past U+10FFFF or a sequence cut short gives as many replacements as it has bytes, and the
// position is the sequence's first byte.
INSTANTIATE_TEST_SUITE_P(
    Utf8, Decoding,
    ::testing::Values(
        Decoding_Case{"ascii", UTF8, "Sentence: a\tb", "Sentence: a\tb", WHOLE},
        Decoding_Case{"japanese", UTF8, "こんにちは、世界", "こんにちは、世界", WHOLE},
        Decoding_Case{"four_bytes", UTF8, "\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!", WHOLE},
        Decoding_Case{"overlong_slash", UTF8, "a\xc0\xaf", "a" + FFFD + FFFD, 1},
        Decoding_Case{"overlong_three_bytes", UTF8, "\xe0\x80\xaf", FFFD + FFFD + FFFD, 0},
        Decoding_Case{"surrogate", UTF8, "\xed\xa0\x80", FFFD + FFFD + FFFD, 0},
        Decoding_Case{"beyond_u10ffff", UTF8, "\xf4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD, 0},
        Decoding_Case{"cut_short_at_the_end", UTF8, "\xe3\x81", FFFD + FFFD, 0},
        Decoding_Case{"stray_continuation", UTF8, "a\x80" "b", "a" + FFFD + "b", 1},
        Decoding_Case{"shift_jis_is_not_utf8", UTF8, "\x82\xb1\x82\xf1", FFFD + FFFD + FFFD + FFFD, 0}),
    [](const ::testing::TestParamInfo<Decoding_Case>& info) { return std::string(info.param.name); });

// One character from each lead-byte range of the Windows Japanese code page
// that module texts use, each against its Unicode form, the extension kanji
// of people's and place names among them (the same kanji can come in two
// forms: NEC's selection of IBM's extension, and IBM's own).
INSTANTIATE_TEST_SUITE_P(
    LeadByteRanges, Decoding,
    ::testing::Values(
        Decoding_Case{"x81_ideographic_comma", SJIS, "\x81\x41", "\u3001", WHOLE},
        Decoding_Case{"x81_wave_dash_as_windows_maps_it", SJIS, "\x81\x60", "\uff5e", WHOLE},
        Decoding_Case{"x81_minus_as_windows_maps_it", SJIS, "\x81\x7c", "\uff0d", WHOLE},
        Decoding_Case{"x82_hiragana", SJIS, "\x82\xa0", "\u3042", WHOLE},
        Decoding_Case{"x83_katakana", SJIS, "\x83\x41", "\u30a2", WHOLE},
        Decoding_Case{"x84_cyrillic", SJIS, "\x84\x47", "\u0416", WHOLE},
        Decoding_Case{"x87_nec_special", SJIS, "\x87\x8d", "\u337e", WHOLE},
        Decoding_Case{"x88_first_kanji", SJIS, "\x88\x9f", "\u4e9c", WHOLE},
        Decoding_Case{"x9f_kanji", SJIS, "\x9f\xfc", "\u6ecc", WHOLE},
        Decoding_Case{"xe0_kanji", SJIS, "\xe0\x40", "\u6f3e", WHOLE},
        Decoding_Case{"xea_last_jis_kanji", SJIS, "\xea\xa4", "\u7199", WHOLE},
        Decoding_Case{"xed_nec_selected_ibm_kanji", SJIS, "\xed\x40", "\u7e8a", WHOLE},
        Decoding_Case{"xee_taka_nec_selected_form", SJIS, "\xee\xe0", "\u9ad9", WHOLE},
        Decoding_Case{"xfa_small_roman_one", SJIS, "\xfa\x40", "\u2170", WHOLE},
        Decoding_Case{"xfa_saki", SJIS, "\xfa\xb1", "\ufa11", WHOLE},
        Decoding_Case{"xfb_taka_ibm_form", SJIS, "\xfb\xfc", "\u9ad9", WHOLE},
        Decoding_Case{"xfc_last_kanji", SJIS, "\xfc\x4b", "\u9ed1", WHOLE},
        Decoding_Case{"a_name_in_a_sentence", SJIS, "\xfb\xfc\x8b\xb4\x82\xb3\x82\xf1\x82\xc6\xfa\xb1",
                      "\u9ad9\u6a4b\u3055\u3093\u3068\ufa11", WHOLE}),
    [](const ::testing::TestParamInfo<Decoding_Case>& info) { return std::string(info.param.name); });

TEST(Decoding, NeverReadsPastTheEndOfTheText)
{
    // The bytes after each view are valid trail bytes: a decoder that looked
    // at them would make a character of them.
    const char buffer[] = "\x93\xfa\xe3\x81\x93";
    // The one-byte view holds only a lead byte, so the output is a single U+FFFD even though the
    // buffer goes on with a valid trail byte.
    EXPECT_EQ(utf8_of_text(SJIS, std::string_view(buffer, 1)), FFFD);
    // These two bytes begin a three-byte UTF-8 sequence whose last byte lies just past the view,
    // so both are replaced.
    EXPECT_EQ(utf8_of_text(UTF8, std::string_view(buffer + 2, 2)), FFFD + FFFD);
    // Decoding at an offset equal to the view's length must give the replacement character, marked
    // not well formed, without reading the buffer beyond the view.
    Decoded_Character past = decode_character(SJIS, std::string_view(buffer, 1), 1);
    EXPECT_EQ(past.code_point, REPLACEMENT_CHARACTER);
    EXPECT_FALSE(past.well_formed);
}

// Characters beyond the basic plane become a surrogate pair of two char16_t units, and an
// unreadable byte becomes U+FFFD.
TEST(Decoding, GivesUtf16WithSurrogatePairsBeyondTheBasicPlane)
{
    EXPECT_EQ(utf16_of_text(SJIS, "\x93\xfa\x96\x7b" "a\xb1"), u"日本aｱ");
    EXPECT_EQ(utf16_of_text(UTF8, "\xf0\x9f\x98\x80"), u"\U0001F600");
    EXPECT_EQ(utf16_of_text(UTF8, "a\xff"), u"a\uFFFD");
}

// One charset name, the charset it must be read as, and whether it counts as known.
struct Name_Case {
    const char* name;
    Text_Charset charset;
    bool known;
};

class Charset_Names : public ::testing::TestWithParam<Name_Case> {};

TEST_P(Charset_Names, ReadsTheNameInAnyCase)
{
    Charset_Reading reading = charset_named(GetParam().name);
    EXPECT_EQ(reading.charset, GetParam().charset);
    EXPECT_EQ(reading.known, GetParam().known);
}

// The empty name counts as known Shift_JIS. Letter case is ignored and surrounding spaces and tabs
// are trimmed, as " UTF-8\t" shows. Any other name, even a near miss such as "UTF8" or "UTF-8;",
// is read as Shift_JIS with known set to false.
INSTANTIATE_TEST_SUITE_P(
    Names, Charset_Names,
    ::testing::Values(Name_Case{"", SJIS, true}, Name_Case{"Shift_JIS", SJIS, true},
                      Name_Case{"shift_jis", SJIS, true}, Name_Case{"Windows-31J", SJIS, true},
                      Name_Case{"cp932", SJIS, true}, Name_Case{"MS932", SJIS, true},
                      Name_Case{"X-SJIS", SJIS, true}, Name_Case{"UTF-8", UTF8, true},
                      Name_Case{"utf-8", UTF8, true}, Name_Case{" UTF-8\t", UTF8, true},
                      Name_Case{"UTF8", SJIS, false}, Name_Case{"EUC-JP", SJIS, false},
                      Name_Case{"UTF-8;", SJIS, false}));

} // namespace
