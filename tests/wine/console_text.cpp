// A helper for the end-to-end runs: runs a console program in a console of
// its own, set to a code page, and tells what the console then shows. So the
// runs see what a person at a Windows console would read, whatever bytes the
// program wrote.
//
// usage: console_text CODEPAGE COMMAND_LINE
// It prints the console's lines (trailing blanks cut) in UTF-8 on its own
// standard output, then "exit=N" with the program's exit code and
// "code_page=N" with the console's code page after it; it exits 0,
// or 2 when the console or the program cannot be had.
#include <windows.h>

#include <string>
#include <vector>

namespace {

HANDLE g_out = nullptr;

void say(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    }
    DWORD written = 0;
    WriteFile(g_out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int fail(const wchar_t* what)
{
    say(std::wstring(L"error=") + what + L" (" + std::to_wstring(GetLastError()) + L")\n");
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // The handle the runs read, kept before the console replaces it.
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc != 3) {
        say(L"error=usage: console_text CODEPAGE COMMAND_LINE\n");
        return 2;
    }
    FreeConsole();
    if (!AllocConsole()) {
        return fail(L"AllocConsole");
    }
    UINT code_page = static_cast<UINT>(_wtoi(argv[1]));
    if (!SetConsoleOutputCP(code_page) || !SetConsoleCP(code_page)) {
        return fail(L"SetConsoleOutputCP");
    }
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
        return fail(L"CONOUT$");
    }
    // A buffer tall enough for a whole transcript.
    COORD size = {200, 2000};
    SetConsoleScreenBufferSize(screen, size);

    std::wstring command = argv[2];
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return fail(L"CreateProcess");
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);

    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(screen, &info)) {
        return fail(L"GetConsoleScreenBufferInfo");
    }
    std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        COORD at = {0, y};
        ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), at, &read);
        std::wstring line(row.data(), read);
        line.erase(line.find_last_not_of(L' ') + 1);
        say(line + L"\n");
    }
    say(L"exit=" + std::to_wstring(exit_code) + L"\n");
    // A program that changed the console's code page left it changed for
    // whatever runs in the console after it.
    say(L"code_page=" + std::to_wstring(GetConsoleOutputCP()) + L"\n");
    return 0;
}
