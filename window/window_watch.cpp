/*
 * Connects the window to the module watch: watch_startup records the window only once the folder
 * watch starts, and the message loop posts WM_TW_RELOAD to it when a reload falls due, so
 * reloading runs in the window procedure. watch_after_close ends the watch and forgets the window.
 */
#include "window_watch.h"

#include "exchanges.h"
#include "module_watch.h"
#include "os_services.h"

namespace {

// The window that reloads: the one whose creation started the watch.
HWND g_watch_window = nullptr;

} // namespace

bool watch_startup(HWND window, const std::string& module_file, const std::string& dir)
{
    std::string error;
    // On failure no window is recorded and nothing is opened.
    if (!module_watch_start(module_file, dir, error)) {
        return false;
    }
    g_watch_window = window;
    module_watch_open();
    return true;
}

bool watching()
{
    return g_module_watch.on;
}

bool watch_waiting()
{
    return !g_module_watch.waiting.empty();
}

void watch_reload()
{
    module_watch_reload();
}

void watch_before_close()
{
    module_watch_cancel();
}

void watch_after_close()
{
    module_watch_end();
    g_watch_window = nullptr;
}

#ifdef _WIN32
int watch_message_loop()
{
    MSG msg = {};
    for (;;) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                return static_cast<int>(msg.wParam);
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        unsigned long long now = monotonic_ms();
        if (module_watch_due(now) && g_watch_window != nullptr) {
            // The reload runs in the window procedure, as every call of the
            // module does.
            module_watch_take_reload();
            PostMessageA(g_watch_window, WM_TW_RELOAD, 0, 0);
            // Back to the peek loop so the posted reload is dispatched before any wait.
            continue;
        }
        long wait = module_watch_wait_ms(now);
        std::intptr_t handles[2] = {};
        DWORD count = watching() ? static_cast<DWORD>(folder_watch_handles(handles)) : 0;
        HANDLE notices[2] = {reinterpret_cast<HANDLE>(handles[0]), reinterpret_cast<HANDLE>(handles[1])};
        // A negative wait blocks until a folder notice or input arrives.
        DWORD woke = MsgWaitForMultipleObjectsEx(count, notices, wait < 0 ? INFINITE : static_cast<DWORD>(wait),
                                                 QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        // Only values below WAIT_OBJECT_0 + count name a folder handle; messages and timeouts fall
        // outside that range.
        if (woke < WAIT_OBJECT_0 + count) {
            module_watch_take();
        }
    }
}
#endif
