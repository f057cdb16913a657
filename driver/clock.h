// The once-a-second update: the clock line and the second-change event.
#pragma once

#include "charsets.h"

#include <ctime>
#include <string>
#include <string_view>

// The clock line, a terminated Shift_JIS text; all zero until the first update.
extern char g_clock_text[1024];

// The clock line's bytes: g_clock_text up to its first 0 byte, never past
// its end.
std::string_view clock_line();

// Writes the current local date and time into g_clock_text.
void update_clock();

// The same for a given calendar time. When it has no local time, the clock
// text keeps what it held.
void update_clock_at(std::time_t now);

// Sends "OnSecondChange" and replaces out with the sentence of the answer.
// The answer's charset goes into g_sentence_charset.
void second_change(std::string& out);

// The charset in which the last answer to "OnSecondChange" said it was
// written, for showing its sentence: Shift_JIS unless it named UTF-8.
extern Text_Charset g_sentence_charset;
