// The checker's reading of an answer: what breaks the rules and what only
// warns.
#include "answer_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// One case: the answer text, whether it answers a sentence request (which decides if a 200 without
// a Sentence header is reported), and the finding ids expected in the exact order check_answer
// reports them.
struct Rule_Case {
    const char* name;
    std::string answer;
    bool sentence_request;
    std::vector<std::string> ids;
};

// Google Test prints a case with this when a test fails, so the failure shows the case's name and
// not its raw answer bytes.
void PrintTo(const Rule_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Answer_Rules : public ::testing::TestWithParam<Rule_Case> {};

// Collects the ids in report order and checks the grade of each one. Only "no-sentence" and
// "unknown-charset" may be warnings, and every other id must be a breach.
TEST_P(Answer_Rules, FindsExactlyTheseBreachesAndWarnings)
{
    Findings findings;
    check_answer(GetParam().answer, GetParam().sentence_request, findings);
    std::vector<std::string> ids;
    for (const Finding& finding : findings) {
        ids.push_back(finding.id);
        // Every finding must carry a message, breaches and warnings alike.
        EXPECT_FALSE(finding.message.empty());
        // This list of warning ids is the whole of the severity rule; an id added as a warning
        // elsewhere is flagged here as wrongly graded until it is added.
        bool warning = finding.id == "no-sentence" || finding.id == "unknown-charset";
        EXPECT_EQ(finding.severity, warning ? SEVERITY_WARNING : SEVERITY_BREACH) << finding.id;
    }
    // The comparison is between ordered vectors, so a finding reported twice or out of order fails
    // just like a missing one.
    EXPECT_EQ(ids, GetParam().ids);
}

// A string built with an explicit length of 1 holds a real 0 byte. Joined into an answer with +,
// it lands inside that answer; a "\0" written into a string literal would instead end the literal
// there when it is read as a C string.
const std::string NUL(1, '\0');

// The name lambda makes each case's name its test name, so names must stay unique and valid as
// identifiers. The expected ids show that one flaw can yield two findings, as "LastLineUnended"
// does: its last line lacks CRLF and the answer has no final empty line.
INSTANTIATE_TEST_SUITE_P(
    Answers, Answer_Rules,
    ::testing::Values(
        Rule_Case{"Clean", "SHIORI/2.0 200 OK\r\nSentence: hi\r\n\r\n", true, {}},
        Rule_Case{"CleanNoContent", "SHIORI/2.0 204 No Content\r\n\r\n", true, {}},
        Rule_Case{"CleanVersionAnswer", "SHIORI/2.0 200 OK\r\nID: x\r\n\r\n", false, {}},
        Rule_Case{"CleanShiftJisSentence", "SHIORI/2.2 200 OK\r\nSentence: \x82\xb1\x82\xf1\xb1\r\n\r\n", true, {}},
        Rule_Case{"Code311IsKnown", "SHIORI/2.6 311 Not Enough\r\n\r\n", true, {}},
        Rule_Case{"Empty", "", true, {"bad-status-line"}},
        Rule_Case{"WrongProtocol", "SHIORI/3.0 200 OK\r\nSentence: a\r\n\r\n", true, {"bad-status-line"}},
        Rule_Case{"NoReason", "SHIORI/2.0 200\r\nSentence: a\r\n\r\n", true, {"bad-status-line"}},
        Rule_Case{"TwoDigitCode", "SHIORI/2.0 20 OK\r\nSentence: a\r\n\r\n", true, {"bad-status-line"}},
        Rule_Case{"StatusLineWithBareLf", "SHIORI/2.0 200 OK\nSentence: a\r\n\r\n", true,
                  {"bad-status-line", "line-not-crlf"}},
        Rule_Case{"UnknownCode", "SHIORI/2.0 201 Created\r\n\r\n", true, {"unknown-status"}},
        Rule_Case{"BareLfInAHeader", "SHIORI/2.0 200 OK\r\nSentence: a\n\r\n", true, {"line-not-crlf"}},
        Rule_Case{"LoneCr", "SHIORI/2.0 200 OK\r\nSentence: a\rb\r\n\r\n", true, {"line-not-crlf"}},
        Rule_Case{"NoEmptyLine", "SHIORI/2.0 200 OK\r\nSentence: a\r\n", true, {"no-final-empty-line"}},
        Rule_Case{"LastLineUnended", "SHIORI/2.0 200 OK\r\nSentence: a", true,
                  {"line-not-crlf", "no-final-empty-line"}},
        Rule_Case{"NulInside", "SHIORI/2.0 200 OK\r\nSentence: a\r\nX: " + NUL + "\r\n\r\n", true,
                  {"nul-in-answer"}},
        Rule_Case{"SentenceWithLoneLeadByte", "SHIORI/2.0 200 OK\r\nSentence: a\x82\r\n\r\n", true,
                  {"sentence-not-shift-jis"}},
        Rule_Case{"SentenceWithBadTrailByte", "SHIORI/2.0 200 OK\r\nSentence: \x82\x20\r\n\r\n", true,
                  {"sentence-not-shift-jis"}},
        Rule_Case{"SentenceWithByteA0", "SHIORI/2.0 200 OK\r\nSentence: \xa0\r\n\r\n", true,
                  {"sentence-not-shift-jis"}},
        Rule_Case{"Utf8DeclaredAndValid", "SHIORI/2.0 200 OK\r\nCharset: UTF-8\r\nSentence: \xe3\x81\x93\r\n\r\n",
                  true, {}},
        Rule_Case{"Utf8DeclaredAndInvalid", "SHIORI/2.0 200 OK\r\nCharset: UTF-8\r\nSentence: \x82\xb1\r\n\r\n",
                  true, {"sentence-not-utf-8"}},
        Rule_Case{"ShiftJisAliasInLowerCase",
                  "SHIORI/2.0 200 OK\r\nCharset: windows-31j\r\nSentence: \x82\xb1\r\n\r\n", true, {}},
        Rule_Case{"UnknownCharsetIsReadAsShiftJis",
                  "SHIORI/2.0 200 OK\r\nCharset: EUC-JP\r\nSentence: \xa4\xb3\r\n\r\n", true,
                  {"unknown-charset"}},
        Rule_Case{"UnknownCharsetAndNotShiftJis",
                  "SHIORI/2.0 200 OK\r\nCharset: latin1\r\nSentence: \xa0\r\n\r\n", true,
                  {"unknown-charset", "sentence-not-shift-jis"}},
        Rule_Case{"SentenceWithAPairThatNamesNothing", "SHIORI/2.0 200 OK\r\nSentence: a\x85\x40" "b\r\n\r\n", true,
                  {"sentence-not-shift-jis"}},
        // What follows a NUL is never shown: only the NUL is a breach.
        Rule_Case{"Utf8SentenceNotJudgedPastItsNul",
                  "SHIORI/2.0 200 OK\r\nCharset: UTF-8\r\nSentence: \xe3\x81\x82" + NUL + "\xff\r\n\r\n", true,
                  {"nul-in-answer"}},
        Rule_Case{"OkWithoutSentence", "SHIORI/2.2 200 OK\r\nSender: k\r\n\r\n", true, {"no-sentence"}},
        Rule_Case{"SentenceOnlyAfterANul", "SHIORI/2.2 200 OK\r\n" + NUL + "Sentence: a\r\n\r\n", true,
                  {"nul-in-answer", "no-sentence"}},
        Rule_Case{"NoSentenceIsFineFor204", "SHIORI/2.2 204 No Content\r\nSender: k\r\n\r\n", true, {}},
        Rule_Case{"NoSentenceIsFineForTheVersion", "SHIORI/2.0 200 OK\r\nSender: k\r\n\r\n", false, {}}),
    [](const ::testing::TestParamInfo<Rule_Case>& info) { return std::string(info.param.name); });

// status_code gives the number only when the status line is well formed, and -1 otherwise.
// Anything after the first CRLF does not matter, as the 500 case shows.
TEST(Status_Code, IsReadFromAWellFormedStatusLineOnly)
{
    EXPECT_EQ(status_code("SHIORI/2.0 200 OK\r\n"), 200);
    EXPECT_EQ(status_code("SHIORI/2.5 500 Internal Server Error\r\n\r\n"), 500);
    // A missing CRLF, a version that is not a digit, or a leading space each give -1.
    EXPECT_EQ(status_code("SHIORI/2.0 200 OK"), -1);
    EXPECT_EQ(status_code("SHIORI/2.x 200 OK\r\n"), -1);
    EXPECT_EQ(status_code(" SHIORI/2.0 200 OK\r\n"), -1);
}

} // namespace
