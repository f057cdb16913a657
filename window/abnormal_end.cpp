#include "main_window.h"

#include <cstddef>

namespace {

bool g_abnormal_end_begun = false;

} // namespace

bool abnormal_end_begun()
{
    return g_abnormal_end_begun;
}

// Builds nothing on the heap: memory may be what ran out.
void abnormal_end()
{
    g_abnormal_end_begun = true;

    WCHAR path[MAX_PATH];
    DWORD copied = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (copied == 0 || copied > MAX_PATH) {
        path[0] = 0;
    }
    path[MAX_PATH - 1] = 0;
    const WCHAR* file_name = path;
    for (const WCHAR* p = path; *p != 0; ++p) {
        if (*p == PATH_SEPARATOR) {
            file_name = p + 1;
        }
    }
    // The text is plain ASCII: each byte is its own UTF-16 unit.
    WCHAR text[sizeof ABNORMAL_END_TEXT];
    for (std::size_t n = 0; n < sizeof ABNORMAL_END_TEXT; ++n) {
        text[n] = static_cast<WCHAR>(ABNORMAL_END_TEXT[n]);
    }

    MessageBoxW(nullptr, text, file_name, MB_OK | MB_ICONSTOP);
    ExitProcess(ABNORMAL_END_EXIT_CODE);
}
