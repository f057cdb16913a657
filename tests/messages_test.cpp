// The language the programs speak, and how their texts are filled in.
#include "messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Four environment texts and the system's own value, which is "C" in the POSIX cases and an
// interface language in the Windows ones. nullptr stands for a variable that is not set.
struct Choice {
    const char* name;
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* system;
    Language expected;
};

void PrintTo(const Choice& choice, std::ostream* os)
{
    *os << choice.name;
}

class Choosing : public ::testing::TestWithParam<Choice> {};

TEST_P(Choosing, FollowsTheSystemsRules)
{
    const Choice& c = GetParam();
    EXPECT_EQ(choose_language(c.language, c.lc_all, c.lc_messages, c.lang, c.system), c.expected);
}

// Short names that keep the table's columns narrow.
const Language EN = LANGUAGE_ENGLISH;
const Language JA = LANGUAGE_JAPANESE;

// Traced by the cases: LC_ALL comes before LC_MESSAGES, which comes before LANG, and an empty
// LC_ALL counts as unset. "jav_ID" is not Japanese. The first known entry of the LANGUAGE list
// wins, so "fr:de:ja:en" gives Japanese, and a list with no known entry leaves the locale's
// choice. LANGUAGE is ignored when the locale is C or POSIX, or unset with system "C", but it
// counts in C.UTF-8. On Windows, the environment comes before the interface language.
INSTANTIATE_TEST_SUITE_P(
    Languages, Choosing,
    ::testing::Values(
        Choice{"nothing_set_on_posix", nullptr, nullptr, nullptr, nullptr, "C", EN},
        Choice{"lang_japanese", nullptr, nullptr, nullptr, "ja_JP.UTF-8", "C", JA},
        Choice{"lang_japanese_shift_jis", nullptr, nullptr, nullptr, "ja_JP.SJIS", "C", JA},
        Choice{"lang_bare_ja", nullptr, nullptr, nullptr, "ja", "C", JA},
        Choice{"lang_english", nullptr, nullptr, nullptr, "en_US.UTF-8", "C", EN},
        Choice{"lang_other_language", nullptr, nullptr, nullptr, "de_DE.UTF-8", "C", EN},
        Choice{"lang_java_is_no_japanese", nullptr, nullptr, nullptr, "jav_ID.UTF-8", "C", EN},
        Choice{"lc_messages_before_lang", nullptr, nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "C", JA},
        Choice{"lc_all_before_lc_messages", nullptr, "en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", "C", EN},
        Choice{"empty_lc_all_is_not_set", nullptr, "", nullptr, "ja_JP.UTF-8", "C", JA},
        Choice{"language_before_the_locale", "ja", nullptr, nullptr, "en_US.UTF-8", "C", JA},
        Choice{"language_english_before_japanese_locale", "en", nullptr, nullptr, "ja_JP.UTF-8", "C", EN},
        Choice{"language_list_first_known_entry", "fr:de:ja:en", nullptr, nullptr, "en_US.UTF-8", "C", JA},
        Choice{"language_list_english_first", "en_GB:ja", nullptr, nullptr, "ja_JP.UTF-8", "C", EN},
        Choice{"language_without_known_entry_leaves_the_locale", "fr:de", nullptr, nullptr, "ja_JP.UTF-8", "C", JA},
        Choice{"language_ignored_in_the_c_locale", "ja", "C", nullptr, nullptr, "C", EN},
        Choice{"language_ignored_in_the_posix_locale", "ja", nullptr, nullptr, "POSIX", "C", EN},
        Choice{"language_ignored_with_no_locale_on_posix", "ja", nullptr, nullptr, nullptr, "C", EN},
        Choice{"language_counts_in_c_utf8", "ja", "C.UTF-8", nullptr, nullptr, "C", JA},
        Choice{"windows_japanese_interface", nullptr, nullptr, nullptr, nullptr, "ja", JA},
        Choice{"windows_english_interface", nullptr, nullptr, nullptr, nullptr, "en", EN},
        Choice{"windows_environment_over_the_interface", nullptr, nullptr, nullptr, "en_US.UTF-8", "ja", EN},
        Choice{"windows_language_over_the_interface", "ja", nullptr, nullptr, nullptr, "en", JA}),
    [](const ::testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

struct Filling {
    const char* name;
    const char* format;
    std::string expected;
};

void PrintTo(const Filling& filling, std::ostream* os)
{
    *os << filling.name;
}

class Fill : public ::testing::TestWithParam<Filling> {};

// Every case fills the same three values, so a case's format alone decides the result.
TEST_P(Fill, PutsTheValuesInPlace)
{
    EXPECT_EQ(fill(GetParam().format, {"one", "two", "three"}), GetParam().expected);
}

// %s takes the values in turn and %n$s takes value n. %% gives %. Places beyond the values come
// out empty. Other directives, "%2s" among them, and a lone % stay as written.
INSTANTIATE_TEST_SUITE_P(
    Formats, Fill,
    ::testing::Values(Filling{"in_turn", "%s, %s and %s", "one, two and three"},
                      Filling{"by_number", "%3$s, %1$s, %2$s", "three, one, two"},
                      Filling{"percent_sign", "100%% of %s", "100% of one"},
                      Filling{"no_values_used", "none", "none"},
                      Filling{"more_places_than_values", "%s %s %s %s", "one two three "},
                      Filling{"other_directives_as_they_are", "%d %s %", "%d one %"},
                      Filling{"number_without_dollar", "%2s", "%2s"},
                      Filling{"values_are_not_read_again", "%s", "one"}),
    [](const ::testing::TestParamInfo<Filling>& info) { return std::string(info.param.name); });

// A value is put in as it is and never read again as format, so its "%s" stays.
TEST(Fill, AValueWithAPercentSignStaysAsItIs)
{
    EXPECT_EQ(fill("%s and %s", {"50%s", "x"}), "50%s and x");
}

// The language is shared by all tests, so TearDown sets English back and no test depends on the
// one before it.
class Translation : public ::testing::Test {
protected:
    void TearDown() override
    {
        set_language(LANGUAGE_ENGLISH);
    }
};

TEST_F(Translation, JapaneseComesFromTheBuiltInCatalog)
{
    set_language(LANGUAGE_JAPANESE);
    EXPECT_STREQ(tr("no breach"), "\xe9\x81\x95\xe5\x8f\x8d\xe3\x81\xaa\xe3\x81\x97"); // 違反なし
    // both fills the English text and its translation with the same values. The test checks only
    // that "#7" is in the Japanese text and that the two texts differ.
    Both_Texts end = both("the module crashed in call #%s", {"7"});
    EXPECT_EQ(end.english, "the module crashed in call #7");
    EXPECT_NE(end.local.find("#7"), std::string::npos);
    EXPECT_NE(end.local, end.english);
}

TEST_F(Translation, EnglishIsTheTextItself)
{
    set_language(LANGUAGE_ENGLISH);
    const char* text = "no breach";
    EXPECT_EQ(tr(text), text);
    Both_Texts end = both("the module crashed in call #%s", {"7"});
    EXPECT_EQ(end.local, end.english);
}

TEST_F(Translation, ATextNotInTheCatalogStaysEnglish)
{
    set_language(LANGUAGE_JAPANESE);
    EXPECT_STREQ(tr("a text that no catalog has"), "a text that no catalog has");
}

// The catalog must be in strictly rising strcmp order of its English keys, which also rules out
// duplicates. The second loop then checks that tr finds every entry.
TEST_F(Translation, TheCatalogIsSortedForItsSearch)
{
    for (std::size_t i = 1; i < JAPANESE_CATALOG_SIZE; ++i) {
        EXPECT_LT(std::strcmp(JAPANESE_CATALOG[i - 1].english, JAPANESE_CATALOG[i].english), 0)
            << JAPANESE_CATALOG[i].english;
    }
    set_language(LANGUAGE_JAPANESE);
    for (std::size_t i = 0; i < JAPANESE_CATALOG_SIZE; ++i) {
        EXPECT_STREQ(tr(JAPANESE_CATALOG[i].english), JAPANESE_CATALOG[i].japanese);
    }
}

TEST_F(Translation, BothOfFillsEachLanguageWithItsOwnValues)
{
    set_language(LANGUAGE_JAPANESE);
    // Each Both_Texts value gives the English text its english part and the local text its local
    // part.
    Both_Texts growth = both_of("%s KiB", {Both_Texts{"12", "\xef\xbc\x91\xef\xbc\x92"}});
    EXPECT_EQ(growth.english, "12 KiB");
    EXPECT_EQ(growth.local, "\xef\xbc\x91\xef\xbc\x92 KiB");
}

} // namespace
