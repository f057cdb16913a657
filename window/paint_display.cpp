#include "main_window.h"

#include "clock.h"

namespace {

COLORREF colour_ref(Text_Colour colour)
{
    return RGB(colour.red, colour.green, colour.blue);
}

// The whole client area: the class's white first, so that nothing of an
// earlier, longer clock line or sentence is left beside the new ones, then
// the two texts.
void draw_frame(HDC dc, RECT client, const std::string& sentence)
{
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    std::string_view clock = clock_line();
    SetTextColor(dc, colour_ref(CLOCK_COLOUR));
    TextOutA(dc, CLOCK_X, CLOCK_Y, clock.data(), static_cast<int>(clock.size()));

    RECT rect = client;
    rect.top += SENTENCE_TOP;
    rect.left += SENTENCE_LEFT;
    SetTextColor(dc, colour_ref(SENTENCE_COLOUR));
    // The sentence is the module's text, drawn as it was answered: an "&"
    // in it marks no shortcut.
    DrawTextA(dc, sentence.c_str(), -1, &rect, DT_WORDBREAK | DT_NOPREFIX);
}

} // namespace

// The frame is drawn off screen and copied onto the window in one step, so
// that a tick shows no white flash between the erase and the texts. Where no
// off-screen bitmap can be had, the same frame is drawn onto the window.
void paint_display(HWND window, std::string sentence)
{
    RECT client;
    GetClientRect(window, &client);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);

    int width = client.right - client.left;
    int height = client.bottom - client.top;
    HDC frame = width > 0 && height > 0 ? CreateCompatibleDC(dc) : nullptr;
    HBITMAP bitmap = frame != nullptr ? CreateCompatibleBitmap(dc, width, height) : nullptr;
    if (bitmap != nullptr) {
        HGDIOBJ before = SelectObject(frame, bitmap);
        draw_frame(frame, client, sentence);
        BitBlt(dc, 0, 0, width, height, frame, 0, 0, SRCCOPY);
        SelectObject(frame, before);
        DeleteObject(bitmap);
    } else {
        draw_frame(dc, client, sentence);
    }
    if (frame != nullptr) {
        DeleteDC(frame);
    }

    EndPaint(window, &paint);
}
