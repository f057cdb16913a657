// What the programs say to a person, in the person's language: the English
// written here in the code, or its Japanese from the catalog built into the
// programs (made from po/ja.po). What programs read (the JSON report, exit
// codes, finding codes) is never translated.
//
// A text to translate is a literal in a call of tr() or both(), or marked
// with N_() where it is kept for later; po/tarnwhistle.pot is made from those
// calls. Values go in as "%s" (in a translation also "%1$s", "%2$s" ... so
// that the order can change); "%%" is a percent sign.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

enum Language { LANGUAGE_ENGLISH, LANGUAGE_JAPANESE };

// The language by the usual rules: the first of LC_ALL, LC_MESSAGES and LANG
// that is set names the locale, or system_locale where none is ("C" on
// POSIX, the user's interface language on Windows); the locale "C" or
// "POSIX" is English whatever LANGUAGE says; otherwise the first entry of
// LANGUAGE (a list separated by ':') that is Japanese or English decides,
// and the locale where none does. Null stands for a variable not set.
Language choose_language(const char* language, const char* lc_all, const char* lc_messages,
                         const char* lang, const char* system_locale);

// The language the programs speak: chosen from this process's environment
// on first use, or as set (tests).
Language current_language();
void set_language(Language language);

// The text in the current language; the English itself where the catalog
// has no entry for it.
const char* tr(const char* english);

// The format with its "%s" (or "%N$s") replaced by the values in turn.
std::string fill(const char* format, std::initializer_list<std::string> values = {});

// A text in both forms: English for what programs read, and in the current
// language for people.
struct Both_Texts {
    std::string english;
    std::string local;
};
Both_Texts both(const char* english, std::initializer_list<std::string> values = {});
// The same, where the values themselves are texts in both forms.
Both_Texts both_of(const char* english, std::initializer_list<Both_Texts> values);

// Marks a text for the catalog where it is translated later.
#define N_(text) text

// The built-in catalog: English and Japanese, sorted by the English bytes.
struct Catalog_Entry {
    const char* english;
    const char* japanese;
};
extern const Catalog_Entry JAPANESE_CATALOG[];
extern const std::size_t JAPANESE_CATALOG_SIZE;
