// What both windows of the program show, and where: the Windows window and
// the GTK window draw and ask with these, so the two look and read alike.
// Texts are Shift_JIS bytes.
#pragma once

inline constexpr char PROGRAM_NAME[] = "Tarnwhistle";
inline constexpr int WINDOW_WIDTH = 400;
inline constexpr int WINDOW_HEIGHT = 200;

// A tick comes this long after the previous tick's work has ended.
inline constexpr unsigned TIMER_PERIOD_MS = 1000;

// The clock line starts here in the client area, on one line.
inline constexpr int CLOCK_X = 10;
inline constexpr int CLOCK_Y = 10;
// The sentence fills the client area from here to its right and bottom
// edges, broken between words.
inline constexpr int SENTENCE_LEFT = 20;
inline constexpr int SENTENCE_TOP = 40;

struct Text_Colour {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
};
inline constexpr Text_Colour CLOCK_COLOUR = {0, 0, 0};
inline constexpr Text_Colour SENTENCE_COLOUR = {0, 0, 255};
inline constexpr Text_Colour BACKGROUND_COLOUR = {255, 255, 255};

inline constexpr char TIMER_FAILED_TEXT[] =
    "\x83\x5e\x83\x43\x83\x7d\x81\x5b\x8e\xb8\x94\x73\x81\x49"; // タイマー失敗！
inline constexpr char TIMER_FAILED_CAPTION[] = "\x8e\xb8\x94\x73"; // 失敗
inline constexpr char CLOSE_QUESTION_TEXT[] =
    "\x8f\x49\x97\xb9\x82\xb5\x82\xc4\x82\xe0\x82\xe6\x82\xa2\x82\xc5\x82\xb7\x82\xa9"; // 終了してもよいですか
inline constexpr char CLOSE_QUESTION_CAPTION[] = "\x8f\x49\x97\xb9\x8a\x6d\x94\x46"; // 終了確認

// A run that cannot go on ends with this box, captioned with the program's
// file name, and this exit code; the module is not unloaded.
inline constexpr char ABNORMAL_END_TEXT[] = "Abnormal program termination";
inline constexpr int ABNORMAL_END_EXIT_CODE = 3;
