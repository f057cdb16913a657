/*
 * Keeps a Shift_JIS clock line in one fixed buffer, written from the local time by the update
 * functions and read back through clock_line, and sends the once-a-second OnSecondChange request,
 * keeping its sentence and the charset its answer named.
 */
#include "clock.h"

#include "shiori_event.h"

#include <climits>
#include <cstdio>
#include <cstring>

char g_clock_text[1024];
Text_Charset g_sentence_charset = CHARSET_SHIFT_JIS;

namespace {

// "%4d年%d月%2d日 %2d時%2d分%2d秒" with the characters in Shift_JIS.
const char CLOCK_FORMAT[] =
    "%4d"
    "\x94\x4e" // 年
    "%d"
    "\x8c\x8e" // 月
    "%2d"
    "\x93\xfa" // 日
    " %2d"
    "\x8e\x9e" // 時
    "%2d"
    "\x95\xaa" // 分
    "%2d"
    "\x95\x62"; // 秒

} // namespace

std::string_view clock_line()
{
    // The search stops at the buffer's end, so a text with no 0 byte is read as all 1024 bytes and
    // never past them.
    const void* end = std::memchr(g_clock_text, '\0', sizeof g_clock_text);
    std::size_t length = end == nullptr ? sizeof g_clock_text
                                        : static_cast<std::size_t>(static_cast<const char*>(end) - g_clock_text);
    return std::string_view(g_clock_text, length);
}

void update_clock()
{
    update_clock_at(std::time(nullptr));
}

void update_clock_at(std::time_t now)
{
    const std::tm* local = std::localtime(&now);
    // Refusing a tm_year above INT_MAX - 1900 keeps the addition below from overflowing int;
    // either way out, the old text stays.
    if (local == nullptr || local->tm_year > INT_MAX - 1900) {
        return;
    }
    std::snprintf(g_clock_text, sizeof g_clock_text, CLOCK_FORMAT, local->tm_year + 1900,
                  local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
                  local->tm_sec);
}

void second_change(std::string& out)
{
    std::string answer;
    g_event.names[0] = "OnSecondChange";
    shiori_request(answer, REQUEST_SENTENCE, g_event);
    // Into the string's own memory, which it keeps from the tick before.
    out.assign(sentence_of(answer));
    g_sentence_charset = charset_named(charset_value_of(answer)).charset;
}
