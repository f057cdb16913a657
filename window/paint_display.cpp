#include "main_window.h"

#include "clock.h"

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

    std::string_view clock = clock_line();
    SetTextColor(dc, colour_ref(CLOCK_COLOUR));
    TextOutA(dc, CLOCK_X, CLOCK_Y, clock.data(), static_cast<int>(clock.size()));

    rect.top += SENTENCE_TOP;
    rect.left += SENTENCE_LEFT;
    SetTextColor(dc, colour_ref(SENTENCE_COLOUR));
    // The sentence is the module's text, drawn as it was answered: an "&"
    // in it marks no shortcut.
    DrawTextA(dc, sentence.c_str(), -1, &rect, DT_WORDBREAK | DT_NOPREFIX);

    EndPaint(window, &paint);
}
