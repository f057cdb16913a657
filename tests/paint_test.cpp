// Painting the clock line and the sentence.
#include "window_test_support.h"

#include "charsets.h"
#include "clock.h"

#include <cstring>

namespace {

typedef std::vector<std::string> Names;

const long long DC = 0x2000;        // the double's paint device context
const long long FRAME_DC = 0x2100;  // its off-screen device context
const long long BITMAP = 0x3300;    // its off-screen bitmap
const long long WHITE = 0x3200;     // its stock brush
const long long FIRST_BITMAP = 0x3400; // what a new device context holds
const long long FONT = 0x3500;      // a font the program made
const COLORREF BLACK = 0x000000;
const COLORREF BLUE = 0xFF0000;     // red 0, green 0, blue 255

class Paint : public Window_Test {};

// What the window shows: each text where it starts, and its colour.
std::string screen()
{
    std::string shown;
    for (const Drawn_Text& text : g_window_double.screen) {
        shown += "(" + std::to_string(text.x) + "," + std::to_string(text.y) + ") " +
                 (text.colour == BLACK ? "black " : text.colour == BLUE ? "blue " : "other ") + text.text + "\n";
    }
    return shown;
}

// The clock line and the sentence given in Shift_JIS, shown as characters.
std::string clock_and_sentence(const std::string& clock, const std::string& sentence)
{
    return "(10,10) black " + utf8_of_text(CHARSET_SHIFT_JIS, clock) + "\n(20,40) blue " +
           utf8_of_text(CHARSET_SHIFT_JIS, sentence) + "\n";
}

TEST_F(Paint, DrawsTheWholeFrameOffScreenAndCopiesItOntoTheWindow)
{
    const std::string clock = "2024\x94\x4e" "1\x8c\x8e" " 5\x93\xfa" "  7\x8e\x9e" " 8\x95\xaa" " 9\x95\x62";
    std::memcpy(g_clock_text, clock.c_str(), clock.size() + 1);
    g_sentence = "A sentence long enough to wrap";
    g_window_double.client = RECT{0, 0, 384, 161};

    EXPECT_EQ(send(WM_PAINT), 0);

    EXPECT_EQ(call_names_without({"GetStockObject", "GetMessageA"}),
              (Names{"GetClientRect", "BeginPaint", "CreateCompatibleDC", "CreateCompatibleBitmap", "SelectObject",
                     "GetTextCharset", "FillRect", "SetTextColor", "TextOutW", "SetTextColor", "DrawTextW", "BitBlt",
                     "EndPaint"}));
    EXPECT_EQ(calls_named("CreateCompatibleBitmap")[0].args, (std::vector<long long>{DC, 384, 161}));
    EXPECT_EQ(calls_named("FillRect")[0].args, (std::vector<long long>{FRAME_DC, 0, 0, 384, 161, WHITE}))
        << "the whole client area in the class's white";
    std::vector<Double_Call> colours = calls_named("SetTextColor");
    EXPECT_EQ(colours[0].args, (std::vector<long long>{FRAME_DC, BLACK}));
    EXPECT_EQ(colours[1].args, (std::vector<long long>{FRAME_DC, BLUE}));

    // The clock line's characters, whatever the system's code page: 20
    // UTF-16 units for its 26 bytes.
    const Double_Call text_out = calls_named("TextOutW")[0];
    EXPECT_EQ(text_out.args, (std::vector<long long>{FRAME_DC, 10, 10, 20}));
    EXPECT_EQ(text_out.text, "2024年1月 5日  7時 8分 9秒");

    const Double_Call draw = calls_named("DrawTextW")[0];
    EXPECT_EQ(draw.args, (std::vector<long long>{FRAME_DC, -1, 20, 40, 384, 161, DT_WORDBREAK | DT_NOPREFIX}));
    EXPECT_EQ(draw.text, "A sentence long enough to wrap");

    EXPECT_EQ(calls_named("BitBlt")[0].args,
              (std::vector<long long>{DC, 0, 0, 384, 161, FRAME_DC, 0, 0, SRCCOPY}));
    EXPECT_EQ(calls_named("SelectObject")[0].args, (std::vector<long long>{FRAME_DC, BITMAP}));
    EXPECT_EQ(calls_named("EndPaint")[0].args, (std::vector<long long>{handle(double_window()), DC}));
    EXPECT_EQ(screen(), clock_and_sentence(clock, "A sentence long enough to wrap"));
}

// A tick's paint draws the two texts into the frame kept from the paint
// before and copies it: nothing is made or freed.
TEST_F(Paint, TheFrameIsKeptFromPaintToPaintAndMadeAnewForANewSize)
{
    send(WM_PAINT);
    g_window_double.calls.clear();
    g_sentence = "next";
    send(WM_PAINT);
    EXPECT_EQ(call_names_without({"GetStockObject", "GetMessageA"}),
              (Names{"GetClientRect", "BeginPaint", "FillRect", "SetTextColor", "TextOutW", "SetTextColor",
                     "DrawTextW", "BitBlt", "EndPaint"}));
    EXPECT_EQ(screen(), "(20,40) blue next\n");

    g_window_double.calls.clear();
    g_window_double.client = RECT{0, 0, 500, 300};
    send(WM_PAINT);
    EXPECT_EQ(call_names_without({"GetStockObject", "GetMessageA"}),
              (Names{"GetClientRect", "BeginPaint", "SelectObject", "DeleteObject", "DeleteDC",
                     "CreateCompatibleDC", "CreateCompatibleBitmap", "SelectObject", "GetTextCharset", "FillRect",
                     "SetTextColor", "TextOutW", "SetTextColor", "DrawTextW", "BitBlt", "EndPaint"}));
    EXPECT_EQ(calls_named("SelectObject")[0].args, (std::vector<long long>{FRAME_DC, FIRST_BITMAP}))
        << "the old bitmap is taken out before it is freed";
    EXPECT_EQ(calls_named("DeleteObject")[0].args, (std::vector<long long>{BITMAP}));
    EXPECT_EQ(calls_named("CreateCompatibleBitmap")[0].args, (std::vector<long long>{DC, 500, 300}));
    EXPECT_EQ(screen(), "(20,40) blue next\n");
}

TEST_F(Paint, TheWindowsEndGivesBackTheFrameAndTheFont)
{
    g_window_double.font_charset = ANSI_CHARSET;
    send(WM_PAINT);
    g_window_double.calls.clear();
    send(WM_DESTROY);
    EXPECT_EQ(call_names_without({"GetMessageA"}),
              (Names{"SelectObject", "SelectObject", "DeleteObject", "DeleteDC", "DeleteObject", "PostQuitMessage"}));
    // The frame's first font and bitmap go back in before the frame's own
    // are freed; the font is freed once no context holds it.
    EXPECT_EQ(calls_named("SelectObject")[0].args, (std::vector<long long>{FRAME_DC, FIRST_BITMAP}));
    EXPECT_EQ(calls_named("DeleteObject")[0].args, (std::vector<long long>{BITMAP}));
    EXPECT_EQ(calls_named("DeleteObject")[1].args, (std::vector<long long>{FONT}));
}

// Where the system's default font is not a Japanese one (any system whose
// code page for programs without Unicode is not 932), the frame draws with
// a Japanese font at the default height, made once; where it is, the
// default font is kept and the window looks as it always did.
TEST_F(Paint, AJapaneseFontIsChosenOnlyWhereTheDefaultFontIsNotJapanese)
{
    send(WM_PAINT);
    EXPECT_TRUE(calls_named("CreateFontW").empty());

    release_display();
    g_window_double.calls.clear();
    g_window_double.font_charset = ANSI_CHARSET;
    send(WM_PAINT);
    send(WM_PAINT);
    std::vector<Double_Call> fonts = calls_named("CreateFontW");
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0].args[0], 0) << "the default height";
    EXPECT_EQ(fonts[0].args[8], SHIFTJIS_CHARSET);
    EXPECT_EQ(fonts[0].text, "") << "no face: the system's choice for the character set";
    std::vector<Double_Call> selected = calls_named("SelectObject");
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[1].args, (std::vector<long long>{FRAME_DC, FONT}));

    // Drawn onto the window, the window's device context gets it for the
    // paint, and its own font back after it.
    release_display();
    g_window_double.calls.clear();
    g_window_double.fail_memory_dc = true;
    send(WM_PAINT);
    EXPECT_EQ(calls_named("CreateFontW").size(), 1u);
    selected = calls_named("SelectObject");
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0].args, (std::vector<long long>{DC, FONT}));
    EXPECT_EQ(selected[1].args, (std::vector<long long>{DC, FIRST_BITMAP}));
    std::vector<std::string> names = call_names_without({});
    EXPECT_EQ(names.back(), "EndPaint");
    EXPECT_EQ(names[names.size() - 2], "SelectObject") << "the font goes back after the texts are drawn";
}

// The sentence in the charset its answer named: a UTF-8 answer shows the
// same characters as the same words in Shift_JIS.
TEST_F(Paint, TheSentenceIsDrawnInTheCharsetOfItsAnswer)
{
    bind_module(Module_Script()
                    .answer("SHIORI/2.0 200 OK\r\nCharset: UTF-8\r\nSentence: \xe4\xb8\x96\xe7\x95\x8c\r\n\r\n")
                    .answer(answer_with_sentence("\x90\xa2\x8a\x45")));
    for (int tick = 0; tick < 2; ++tick) {
        send(WM_TIMER, TIMER_ID);
        g_window_double.calls.clear();
        send(WM_PAINT);
        EXPECT_EQ(calls_named("DrawTextW")[0].text, "世界") << "tick " << tick;
    }
}

TEST_F(Paint, WithoutAnOffScreenBitmapTheSameFrameIsDrawnOntoTheWindow)
{
    g_window_double.fail_memory_dc = true;
    std::memcpy(g_clock_text, "clock", 6);
    g_sentence = "words";
    send(WM_PAINT);
    EXPECT_EQ(calls_named("FillRect")[0].args, (std::vector<long long>{DC, 0, 0, 384, 161, WHITE}));
    EXPECT_TRUE(calls_named("BitBlt").empty());
    EXPECT_TRUE(calls_named("DeleteDC").empty());
    EXPECT_EQ(screen(), clock_and_sentence("clock", "words"));
}

TEST_F(Paint, TheSentenceRectangleFollowsTheClientArea)
{
    g_window_double.client = RECT{0, 0, 250, 90};
    paint_display(double_window(), "x");
    EXPECT_EQ(calls_named("DrawTextW")[0].args,
              (std::vector<long long>{FRAME_DC, -1, 20, 40, 250, 90, DT_WORDBREAK | DT_NOPREFIX}));
    EXPECT_EQ(calls_named("FillRect")[0].args, (std::vector<long long>{FRAME_DC, 0, 0, 250, 90, WHITE}));
}

TEST_F(Paint, TheClockLineEndsAtItsZero)
{
    std::memcpy(g_clock_text, "abc\0def", 8);
    send(WM_PAINT);
    const Double_Call text_out = calls_named("TextOutW")[0];
    EXPECT_EQ(text_out.args[3], 3);
    EXPECT_EQ(text_out.text, "abc");
}

TEST_F(Paint, DrawsACopyUpToItsFirstZeroAndLeavesTheSentenceAlone)
{
    const std::string sentence("first\0second", 12);
    g_sentence = sentence;
    send(WM_PAINT);
    EXPECT_EQ(calls_named("DrawTextW")[0].text, "first");
    EXPECT_EQ(g_sentence, sentence);
}

TEST_F(Paint, BeforeTheFirstTickBothLinesAreEmpty)
{
    send(WM_PAINT);
    EXPECT_EQ(calls_named("TextOutW")[0].args[3], 0);
    EXPECT_EQ(calls_named("DrawTextW")[0].text, "");
    EXPECT_EQ(screen(), "");
}

// A minimized window has no client area: nothing to draw off screen.
TEST_F(Paint, AnEmptyClientAreaTakesNoBitmap)
{
    g_window_double.client = RECT{0, 0, 0, 0};
    send(WM_PAINT);
    EXPECT_TRUE(calls_named("CreateCompatibleDC").empty());
    EXPECT_EQ(calls_named("EndPaint").size(), 1u);
}

// ---- each repaint shows the current texts and nothing of earlier ones ---------

class Repaint : public Paint, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        Paint::SetUp();
        g_window_double.fail_memory_dc = !GetParam();
    }

    Time_Zone_Setting zone_{"UTC0"};
};

// From 31 December to 1 January the clock line loses a character (the
// month is not padded); the sentence goes from three lines to two letters.
TEST_P(Repaint, AShorterClockLineAndSentenceLeaveNothingOfTheLongerOnes)
{
    const std::string long_sentence = "WWWWWW WWWWWWWW WWWWWWWW WWWW WWWWWWW WWWWWWWWW WWWWWW WWWWWWW WWWWWWWW";
    update_clock_at(1704067199); // 2023-12-31 23:59:59
    std::string long_clock(clock_line());
    g_sentence = long_sentence;
    send(WM_PAINT);
    ASSERT_EQ(screen(), clock_and_sentence(long_clock, long_sentence));

    update_clock_at(1704067200); // 2024-01-01 00:00:00
    std::string short_clock(clock_line());
    ASSERT_LT(short_clock.size(), long_clock.size());
    g_sentence = "ab";
    send(WM_PAINT);

    EXPECT_EQ(screen(), clock_and_sentence(short_clock, "ab"));
}

// Off screen, and drawn onto the window where no bitmap can be had.
INSTANTIATE_TEST_SUITE_P(Frames, Repaint, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OffScreen" : "OntoTheWindow");
                         });

// Tick after tick, a module whose sentences differ in length: the window
// shows exactly the latest answer.
TEST_F(Paint, TickAfterTickTheWindowShowsExactlyTheLatestSentence)
{
    const std::string three_lines = "WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW WWWWWWWW";
    bind_module(Module_Script()
                    .answer(answer_with_sentence(three_lines))
                    .answer(answer_with_sentence("ab"))
                    .answer(answer_with_sentence(three_lines))
                    .answer(answer_with_sentence("cd")));
    for (const std::string& expected : {three_lines, std::string("ab"), three_lines, std::string("cd")}) {
        send(WM_TIMER, TIMER_ID);
        send(WM_PAINT);
        EXPECT_EQ(screen(), clock_and_sentence(std::string(clock_line()), expected));
    }
}

} // namespace
