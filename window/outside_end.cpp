#include "outside_end.h"

namespace {

bool g_came = false;

} // namespace

bool outside_end_came()
{
    return g_came;
}

#ifdef _WIN32

namespace {

HANDLE g_notice = INVALID_HANDLE_VALUE;
std::uintptr_t g_timer = 0;
HWND g_window = nullptr;
void (*g_end_now)(HWND) = nullptr;

// How often the folder's notice is looked at. A timer of the thread's own,
// with its own procedure: its messages are no ticks, and they come inside a
// box's loop as well.
const UINT LOOK_EVERY_MS = 200;

void CALLBACK look(HWND, UINT, std::uintptr_t, DWORD)
{
    if (g_notice == INVALID_HANDLE_VALUE || WaitForSingleObject(g_notice, 0) != WAIT_OBJECT_0) {
        return;
    }
    HWND window = g_window;
    void (*end_now)(HWND) = g_end_now;
    outside_end_stop();
    g_came = true;
    if (window != nullptr && end_now != nullptr) {
        end_now(window);
    }
}

} // namespace

void outside_end_start(HWND window, void (*end_now)(HWND window))
{
    g_came = false;
    wchar_t folder[1024];
    DWORD length = GetEnvironmentVariableW(L"TW_END_FOLDER", folder, 1024);
    if (length == 0 || length >= 1024) {
        return;
    }
    g_notice = FindFirstChangeNotificationW(folder, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    if (g_notice == INVALID_HANDLE_VALUE) {
        return;
    }
    g_window = window;
    g_end_now = end_now;
    g_timer = SetTimer(nullptr, 0, LOOK_EVERY_MS, look);
}

void outside_end_stop()
{
    if (g_timer != 0) {
        KillTimer(nullptr, g_timer);
        g_timer = 0;
    }
    if (g_notice != INVALID_HANDLE_VALUE) {
        FindCloseChangeNotification(g_notice);
        g_notice = INVALID_HANDLE_VALUE;
    }
    g_window = nullptr;
    g_end_now = nullptr;
}

#else

// Elsewhere the window is never run from outside this way.
void outside_end_start(HWND, void (*)(HWND)) {}
void outside_end_stop() {}

#endif
