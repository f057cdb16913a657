// Reading the sentence out of an answer.
#include "shiori_event.h"

#include <gtest/gtest.h>

namespace {

// response is a whole answer, and expected is exactly what get_sentence returns for it, NUL bytes
// included.
struct Sentence_Case {
    const char* name;
    std::string response;
    std::string expected;
};

// Only the case's name is printed, so a failure shows the name rather than raw Shift_JIS bytes.
void PrintTo(const Sentence_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Get_Sentence : public ::testing::TestWithParam<Sentence_Case> {};

TEST_P(Get_Sentence, TakesTheFirstHeadersValue)
{
    EXPECT_EQ(get_sentence(GetParam().response), GetParam().expected);
}

// A status line put before most of the answers, so each case shows only its header lines.
const std::string OK = "SHIORI/2.0 200 OK\r\n";

// As the cases show, the name matches only as "Sentence: " with a capital S and one space. The
// first place it appears wins, even inside an earlier header's value. A NUL before the name hides
// it. The value ends at the first LF, and only one CR just before that LF is dropped. A NUL inside
// the value stops the LF search, so "a\0b\r\n" is kept whole, all 5 bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, Get_Sentence,
    ::testing::Values(
        Sentence_Case{"ValueBeforeCrLf", OK + "Sentence: Hello there\r\n\r\n", "Hello there"},
        Sentence_Case{"ShiftJisValue", OK + "Sentence: \x8f\x49\x97\xb9\r\n\r\n", "\x8f\x49\x97\xb9"},
        Sentence_Case{"EmptyValue", OK + "Sentence: \r\n\r\n", ""},
        Sentence_Case{"SpacesAreKept", OK + "Sentence:  two \r\n", " two "},
        Sentence_Case{"NoHeader", OK + "Sender: korvel\r\n\r\n", ""},
        Sentence_Case{"LowerCaseName", OK + "sentence: hi\r\n\r\n", ""},
        Sentence_Case{"NoSpaceAfterColon", OK + "Sentence:hi\r\n\r\n", ""},
        Sentence_Case{"FirstOfTwo", OK + "Sentence: one\r\nSentence: two\r\n\r\n", "one"},
        Sentence_Case{"InsideAnEarlierHeader", OK + "Note: Sentence: inner\r\nSentence: outer\r\n", "inner"},
        Sentence_Case{"RunsToTheEnd", OK + "Sentence: to the end", "to the end"},
        Sentence_Case{"NulBeforeTheHeader", OK + std::string("X\0", 2) + "Sentence: hidden\r\n", ""},
        Sentence_Case{"EmptyAnswer", "", ""},
        Sentence_Case{"BareLfEndsTheValue", OK + "Sentence: bare\nSender: x\r\n", "bare"},
        Sentence_Case{"LfRightAfterTheHeader", OK + "Sentence: \nrest\r\n", ""},
        Sentence_Case{"OnlyTheCrBeforeTheLfIsDropped", OK + "Sentence: a\r\r\n", "a\r"},
        Sentence_Case{"NulInValueStopsTheLfSearch", OK + std::string("Sentence: a\0b\r\n", 15),
                      std::string("a\0b\r\n", 5)},
        Sentence_Case{"HeaderAtTheVeryEnd", OK + "Sentence: ", ""}),
    [](const ::testing::TestParamInfo<Sentence_Case>& info) { return std::string(info.param.name); });

struct Charset_Case {
    const char* name;
    std::string response;
    std::string expected;
};

void PrintTo(const Charset_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Charset_Value : public ::testing::TestWithParam<Charset_Case> {};

// charset_value_of gives a view into the answer, which is compared here as text.
TEST_P(Charset_Value, TakesTheHeaderLinesValueOnly)
{
    EXPECT_EQ(charset_value_of(GetParam().response), GetParam().expected);
}

// Unlike the sentence, "Charset" matches in any case, but only at the start of a header line. The
// status line is never read as a header. Reading stops at the first empty line or at a NUL. Blanks
// around the value are trimmed, bare LF ends a line, and the first of two headers wins. "Charsets"
// and "Charset-Name" do not match.
INSTANTIATE_TEST_SUITE_P(
    Answers, Charset_Value,
    ::testing::Values(
        Charset_Case{"Utf8", OK + "Charset: UTF-8\r\nSentence: a\r\n\r\n", "UTF-8"},
        Charset_Case{"NameInAnyCase", OK + "charset: utf-8\r\n\r\n", "utf-8"},
        Charset_Case{"BlanksAroundTheValue", OK + "Charset:\t Shift_JIS  \r\n\r\n", "Shift_JIS"},
        Charset_Case{"BareLf", OK + "Sender: x\nCharset: UTF-8\n\n", "UTF-8"},
        Charset_Case{"NoHeader", OK + "Sentence: a\r\n\r\n", ""},
        Charset_Case{"EmptyValue", OK + "Charset:\r\n\r\n", ""},
        Charset_Case{"NotTheStatusLine", "Charset: UTF-8\r\n\r\n", ""},
        Charset_Case{"NotInsideAValue", OK + "Sentence: Charset: UTF-8\r\n\r\n", ""},
        Charset_Case{"NotAfterTheEmptyLine", OK + "Sentence: a\r\n\r\nCharset: UTF-8\r\n", ""},
        Charset_Case{"NotAfterANul", OK + std::string("X: \0\r\n", 6) + "Charset: UTF-8\r\n", ""},
        Charset_Case{"AfterLookalikes", OK + "Charsets: x\r\nCharset-Name: y\r\nCHARSET: UTF-8\r\n\r\n", "UTF-8"},
        Charset_Case{"FirstOfTwo", OK + "Charset: UTF-8\r\nCharset: Shift_JIS\r\n\r\n", "UTF-8"},
        Charset_Case{"AtTheVeryEnd", OK + "Charset: UTF-8", "UTF-8"}),
    [](const ::testing::TestParamInfo<Charset_Case>& info) { return std::string(info.param.name); });

} // namespace
