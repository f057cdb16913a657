/*
 * Picks the language once from the environment, looks up English texts in the built-in Japanese
 * catalog, and fills placeholders in a format. current_language() caches its choice in the two
 * globals below, and set_language() can overwrite them before or after the first lookup. tr()
 * consults that choice on every call. fill(), both() and both_of() all go through fill_from(), so
 * a translated format takes the same values as its English one, and both_of() gives each language
 * its own form of every value.
 */
#include "messages.h"

#include "os_services.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool g_language_chosen = false;
Language g_language = LANGUAGE_ENGLISH;

bool is_set(const char* value)
{
    return value != nullptr && *value != '\0';
}

// True when the first length bytes of text begin with prefix, and the prefix ends there or is
// followed by '_', '.', '@' or '-'. So "ja_JP.UTF-8" and "ja" match "ja", while "jav" does not.
bool starts_with(const char* text, std::size_t length, const char* prefix)
{
    std::size_t prefix_length = std::strlen(prefix);
    return length >= prefix_length && std::strncmp(text, prefix, prefix_length) == 0 &&
           (length == prefix_length || text[prefix_length] == '_' || text[prefix_length] == '.' ||
            text[prefix_length] == '@' || text[prefix_length] == '-');
}

} // namespace

Language choose_language(const char* language, const char* lc_all, const char* lc_messages,
                         const char* lang, const char* system_locale)
{
    // An empty variable counts as unset, but only a null system_locale falls back to "C". An empty
    // one reaches the checks below and ends as English unless LANGUAGE names Japanese.
    const char* locale = is_set(lc_all) ? lc_all
                         : is_set(lc_messages) ? lc_messages
                         : is_set(lang) ? lang
                         : system_locale != nullptr ? system_locale : "C";
    if (std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) {
        return LANGUAGE_ENGLISH;
    }
    if (is_set(language)) {
        const char* entry = language;
        // Entries are tried in order. An empty entry, as in "fr::ja", has length 0 and matches
        // nothing. With "fr:ja_JP:en", "fr" is passed over and "ja_JP" gives Japanese.
        while (*entry != '\0') {
            const char* end = std::strchr(entry, ':');
            std::size_t length = end == nullptr ? std::strlen(entry) : static_cast<std::size_t>(end - entry);
            if (starts_with(entry, length, "ja")) {
                return LANGUAGE_JAPANESE;
            }
            if (starts_with(entry, length, "en") || (length == 1 && entry[0] == 'C')) {
                return LANGUAGE_ENGLISH;
            }
            // At the last entry end is null, so entry lands on the terminating zero and the loop
            // stops.
            entry += length + (end == nullptr ? 0 : 1);
        }
    }
    // No LANGUAGE entry decided, so the locale's own name does: "ja_JP.UTF-8" is Japanese.
    return starts_with(locale, std::strlen(locale), "ja") ? LANGUAGE_JAPANESE : LANGUAGE_ENGLISH;
}

Language current_language()
{
    // The environment is read once per process, and later changes to it are not seen.
    if (!g_language_chosen) {
        std::string system = system_locale_name();
        g_language = choose_language(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                     std::getenv("LC_MESSAGES"), std::getenv("LANG"), system.c_str());
        g_language_chosen = true;
    }
    return g_language;
}

void set_language(Language language)
{
    g_language = language;
    g_language_chosen = true;
}

const char* tr(const char* english)
{
    if (current_language() != LANGUAGE_JAPANESE) {
        return english;
    }
    // Binary search by strcmp holds only because the catalog is sorted by its English bytes. A
    // text it lacks is returned unchanged.
    std::size_t low = 0;
    std::size_t high = JAPANESE_CATALOG_SIZE;
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        int order = std::strcmp(JAPANESE_CATALOG[middle].english, english);
        if (order == 0) {
            return JAPANESE_CATALOG[middle].japanese;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return english;
}

namespace {

std::string fill_from(const char* format, const std::string* values, std::size_t count);

} // namespace

std::string fill(const char* format, std::initializer_list<std::string> values)
{
    return fill_from(format, values.begin(), values.size());
}

// Each value is split into its two forms, so the English format gets English values and the
// translated format gets local ones.
Both_Texts both_of(const char* english, std::initializer_list<Both_Texts> values)
{
    std::vector<std::string> in_english;
    std::vector<std::string> in_local;
    for (const Both_Texts& value : values) {
        in_english.push_back(value.english);
        in_local.push_back(value.local);
    }
    return Both_Texts{fill_from(english, in_english.data(), in_english.size()),
                      fill_from(tr(english), in_local.data(), in_local.size())};
}

namespace {

std::string fill_from(const char* format, const std::string* values, std::size_t count)
{
    std::string out;
    std::size_t next = 0;
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            out += *at;
            continue;
        }
        if (at[1] == '%') {
            out += '%';
            ++at;
            continue;
        }
        // "%s" takes the next value, "%N$s" the Nth.
        std::size_t index = next;
        const char* directive = at + 1;
        // A positional index begins with a nonzero digit. Anything after '%' that forms no
        // directive is copied from the '%' on, one character at a time.
        if (*directive >= '1' && *directive <= '9') {
            std::size_t number = 0;
            while (*directive >= '0' && *directive <= '9') {
                number = number * 10 + static_cast<std::size_t>(*directive - '0');
                ++directive;
            }
            if (*directive != '$') {
                out += *at;
                continue;
            }
            index = number - 1;
            ++directive;
        }
        if (*directive != 's') {
            out += *at;
            continue;
        }
        // An index past the values adds nothing: fill("%s and %s", {"a"}) gives "a and ".
        if (index < count) {
            out += values[index];
        }
        // A later plain "%s" takes the value after this one, so "%2$s %s" with {"a", "b", "c"}
        // gives "b c".
        next = index + 1;
        at = directive;
    }
    return out;
}

} // namespace

Both_Texts both(const char* english, std::initializer_list<std::string> values)
{
    return Both_Texts{fill(english, values), fill(tr(english), values)};
}
