#include "main_window.h"

#include "clock.h"

#include <cstring>

namespace {

COLORREF colour_ref(Text_Colour colour)
{
    return RGB(colour.red, colour.green, colour.blue);
}

} // namespace

void paint_display(HWND window, std::string sentence)
{
    RECT rect;
    GetClientRect(window, &rect);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);

    const void* clock_end = std::memchr(g_clock_text, '\0', sizeof g_clock_text);
    int clock_length = clock_end == nullptr
                           ? static_cast<int>(sizeof g_clock_text)
                           : static_cast<int>(static_cast<const char*>(clock_end) - g_clock_text);
    SetTextColor(dc, colour_ref(CLOCK_COLOUR));
    TextOutA(dc, CLOCK_X, CLOCK_Y, g_clock_text, clock_length);

    rect.top += SENTENCE_TOP;
    rect.left += SENTENCE_LEFT;
    SetTextColor(dc, colour_ref(SENTENCE_COLOUR));
    DrawTextA(dc, sentence.c_str(), -1, &rect, DT_WORDBREAK);

    EndPaint(window, &paint);
}
