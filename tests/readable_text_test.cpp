// Answers and paths as the checker shows them.
#include "readable_text.h"

#include <gtest/gtest.h>

namespace {

TEST(Readable_Text, ShowsJapaneseAsItselfAndEscapesTheRest)
{
    EXPECT_EQ(readable_text("\x93\xfa\x96\x7b\x8c\xea"), "日本語");
    EXPECT_EQ(readable_text("\xb1\xb2"), "ｱｲ");
    EXPECT_EQ(readable_text(std::string("a\0b", 3)), "a\\x00b");
    EXPECT_EQ(readable_text("\x93\xfa\x82"), "日\\x82");
    EXPECT_EQ(readable_text("x\xa0y"), "x\\xA0y");
    EXPECT_EQ(readable_text("a\r\n\tb"), "a\\x0D\\x0A\\x09b");
    EXPECT_EQ(readable_text("a\r\n\tb", true), "a\r\n\tb");
}

TEST(Readable_Text, EscapesOnlyTheCharactersWithoutAUnicodeForm)
{
    // 0x85 0x40 is a well-formed pair that code page 932 leaves unassigned.
    EXPECT_EQ(readable_text("\x93\xfa\x85\x40\x93\xfa"), "日\\x85\\x40日");
}

TEST(Readable_Utf8, KeepsValidCharactersAndEscapesEveryOtherByte)
{
    EXPECT_EQ(readable_utf8("/tmp/モジュール dir/"), "/tmp/モジュール dir/");
    EXPECT_EQ(readable_utf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80"); // beyond the BMP
    EXPECT_EQ(readable_utf8("a\tb\x7f"), "a\\x09b\\x7F");
    EXPECT_EQ(readable_utf8("\x83\x82"), "\\x83\\x82");          // Shift_JIS, not UTF-8
    EXPECT_EQ(readable_utf8("\xe3\x83"), "\\xE3\\x83");          // cut short
    EXPECT_EQ(readable_utf8("\xc0\xaf"), "\\xC0\\xAF");          // an overlong '/'
    EXPECT_EQ(readable_utf8("\xed\xa0\x80"), "\\xED\\xA0\\x80");  // a surrogate
    EXPECT_EQ(readable_utf8("\xf4\x90\x80\x80"), "\\xF4\\x90\\x80\\x80"); // beyond U+10FFFF
}

TEST(Readable_Text, ShowsAUtf8AnswerAsItselfAndEscapesWhatIsNotUtf8)
{
    EXPECT_EQ(readable_text("\xe3\x81\x93\xe3\x82\x93\r\n", true, CHARSET_UTF8), "こん\r\n");
    EXPECT_EQ(readable_text("\xe3\x81\x93\xe3\x82\x93\r\n", false, CHARSET_UTF8), "こん\\x0D\\x0A");
    EXPECT_EQ(readable_text("\x82\xb1", false, CHARSET_UTF8), "\\x82\\xB1");
    // U+FFFD written in UTF-8 is a character like any other.
    EXPECT_EQ(readable_text("\xef\xbf\xbd", false, CHARSET_UTF8), "\xef\xbf\xbd");
}

} // namespace
