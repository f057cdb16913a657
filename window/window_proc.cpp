#include "main_window.h"

#include "charsets.h"
#include "clock.h"
#include "exchanges.h"
#include "outside_end.h"
#include "window_start.h"
#include "window_watch.h"

std::string g_sentence;

int show_box(HWND owner, const char* text, const char* caption, UINT flags)
{
    std::u16string wide_caption = utf16_of_text(CHARSET_SHIFT_JIS, caption);
    return MessageBoxW(owner, wide_text(utf16_of_text(CHARSET_SHIFT_JIS, text)), wide_text(wide_caption), flags);
}

namespace {

void end_now(HWND window);

void start_timer(HWND window)
{
    if (SetTimer(window, TIMER_ID, TIMER_PERIOD_MS, nullptr) == 0) {
        show_box(window, TIMER_FAILED_TEXT, TIMER_FAILED_CAPTION, MB_OK);
    }
}

// False when the module given cannot be run: the window is not made.
bool on_create(HWND window)
{
    start_timer(window);
    if (!start_conversation(window)) {
        KillTimer(window, TIMER_ID);
        return false;
    }
    outside_end_start(window, end_now);
    return true;
}

// The timer is stopped for the tick's work, so ticks never overlap and the
// next one comes a whole period after this one has ended.
void on_tick(HWND window)
{
    KillTimer(window, TIMER_ID);
    update_clock();
    second_change(g_sentence);
    InvalidateRect(window, nullptr, FALSE);
    start_timer(window);
}

void on_paint(HWND window)
{
    paint_display(window, g_sentence);
}

// A confirmed close, and an end asked from outside: the closing exchange,
// then the window goes.
void end_now(HWND window)
{
    outside_end_stop();
    KillTimer(window, TIMER_ID);
    bool watched = watching();
    if (watched) {
        watch_before_close();
    }
    shutdown_exchange();
    if (watched) {
        watch_after_close();
    }
    DestroyWindow(window);
}

void on_close(HWND window)
{
    int answer = show_box(window, CLOSE_QUESTION_TEXT, CLOSE_QUESTION_CAPTION, MB_YESNO | MB_ICONQUESTION);
    // An end asked from outside while the question was shown has already
    // closed the window: the exchange runs once.
    if (answer == IDYES && !outside_end_came()) {
        end_now(window);
    }
}

void on_command(HWND window, WPARAM wparam)
{
    if (LOWORD(wparam) == IDM_CLOSE) {
        SendMessageA(window, WM_CLOSE, 0, 0);
    }
}

// Under --watch, F5 reloads the module at once, and the message loop asks
// for a reload once the module's folder has been quiet. Without the watch
// both are the platform's to handle, as any other message.
bool on_watch_message(UINT message, WPARAM wparam)
{
    if (!watching()) {
        return false;
    }
    if (message == WM_TW_RELOAD) {
        watch_reload();
        return true;
    }
    if (message == WM_KEYDOWN && wparam == VK_F5) {
        watch_reload();
        return true;
    }
    return false;
}

LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if ((message == WM_TW_RELOAD || message == WM_KEYDOWN) && on_watch_message(message, wparam)) {
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        return on_create(window) ? 0 : -1;
    case WM_TIMER:
        on_tick(window);
        return 0;
    case WM_PAINT:
        on_paint(window);
        return 0;
    case WM_CLOSE:
        on_close(window);
        return 0;
    case WM_COMMAND:
        on_command(window, wparam);
        return 0;
    case WM_DESTROY:
        release_display();
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

} // namespace

// No failure may pass through the platform's dispatcher, which may swallow it
// and let the program go on broken: a failure in any handler ends the run here.
LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (abnormal_end_begun()) {
        // Only the platform's default handling while the end is on screen.
        try {
            return DefWindowProcA(window, message, wparam, lparam);
        } catch (...) {
            return 0;
        }
    }
    bool failed = false;
    LRESULT result = 0;
    try {
        result = handle_message(window, message, wparam, lparam);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        abnormal_end();
    }
    return result;
}
