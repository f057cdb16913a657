#include "main_window.h"

#include "charsets.h"
#include "clock.h"

namespace {

// The frame the texts are drawn into before they are copied onto the window
// in one step. It is kept from paint to paint and made anew only when the
// client area's size changes: a tick's paint then costs no more than
// drawing the two texts.
struct Display_Frame {
    HDC dc;
    HBITMAP bitmap;
    // What the new device context held, put back before it goes.
    HGDIOBJ first_bitmap;
    HGDIOBJ first_font; // null while the context keeps its own font
    int width;
    int height;
};

Display_Frame g_frame = {nullptr, nullptr, nullptr, nullptr, 0, 0};

// A font with Japanese glyphs at the default height, for a system whose
// default font has none; made once, when first needed.
HFONT g_japanese_font = nullptr;

COLORREF colour_ref(Text_Colour colour)
{
    return RGB(colour.red, colour.green, colour.blue);
}

// Where the device context's font is not a Japanese one (a system whose
// code page for programs without Unicode is not 932), a font that is: the
// font it held before, to be put back, or null where it keeps its own.
HGDIOBJ choose_font(HDC dc)
{
    if (GetTextCharset(dc) == SHIFTJIS_CHARSET) {
        return nullptr;
    }
    if (g_japanese_font == nullptr) {
        g_japanese_font = CreateFontW(0, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                      DEFAULT_PITCH | FF_DONTCARE, nullptr);
    }
    return g_japanese_font != nullptr ? SelectObject(dc, g_japanese_font) : nullptr;
}

// The whole client area: the class's white first, so that nothing of an
// earlier, longer clock line or sentence is left beside the new ones, then
// the two texts. The texts are turned into UTF-16 by their own charsets,
// never by the system's code page, so that they read right on any system.
void draw_frame(HDC dc, RECT client, const std::string& sentence)
{
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    std::u16string clock = utf16_of_text(CHARSET_SHIFT_JIS, clock_line());
    SetTextColor(dc, colour_ref(CLOCK_COLOUR));
    TextOutW(dc, CLOCK_X, CLOCK_Y, wide_text(clock), static_cast<int>(clock.size()));

    RECT rect = client;
    rect.top += SENTENCE_TOP;
    rect.left += SENTENCE_LEFT;
    SetTextColor(dc, colour_ref(SENTENCE_COLOUR));
    // Up to its first 0 byte. The sentence is the module's text, drawn as it
    // was answered: an "&" in it marks no shortcut.
    std::u16string words = utf16_of_text(g_sentence_charset, sentence.c_str());
    DrawTextW(dc, wide_text(words), -1, &rect, DT_WORDBREAK | DT_NOPREFIX);
}

void release_frame()
{
    if (g_frame.dc == nullptr) {
        return;
    }
    if (g_frame.first_font != nullptr) {
        SelectObject(g_frame.dc, g_frame.first_font);
    }
    if (g_frame.bitmap != nullptr) {
        SelectObject(g_frame.dc, g_frame.first_bitmap);
        DeleteObject(g_frame.bitmap);
    }
    DeleteDC(g_frame.dc);
    g_frame = Display_Frame{nullptr, nullptr, nullptr, nullptr, 0, 0};
}

// The frame for a client area of this size, made where there is none of
// that size; false where no off-screen bitmap can be had.
bool frame_ready(HDC dc, int width, int height)
{
    if (width <= 0 || height <= 0) {
        return false;
    }
    if (g_frame.dc != nullptr && g_frame.width == width && g_frame.height == height) {
        return true;
    }
    release_frame();
    HDC frame = CreateCompatibleDC(dc);
    if (frame == nullptr) {
        return false;
    }
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    if (bitmap == nullptr) {
        DeleteDC(frame);
        return false;
    }
    HGDIOBJ first_bitmap = SelectObject(frame, bitmap);
    g_frame = Display_Frame{frame, bitmap, first_bitmap, choose_font(frame), width, height};
    return true;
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
    if (frame_ready(dc, width, height)) {
        draw_frame(g_frame.dc, client, sentence);
        BitBlt(dc, 0, 0, width, height, g_frame.dc, 0, 0, SRCCOPY);
    } else {
        HGDIOBJ first_font = choose_font(dc);
        draw_frame(dc, client, sentence);
        if (first_font != nullptr) {
            SelectObject(dc, first_font);
        }
    }

    EndPaint(window, &paint);
}

void release_display()
{
    release_frame();
    if (g_japanese_font != nullptr) {
        DeleteObject(g_japanese_font);
        g_japanese_font = nullptr;
    }
}
