// A helper for the end-to-end runs: it finds the program's window and its
// message boxes from outside, tells what they hold and drives them the way a
// user or another program would. Run under the same Wine as the program.
//
// usage: drive_window COMMAND [ARGUMENTS]
//   find                     the main window: its handle, its X window,
//                            process, thread, client area on screen and
//                            window rectangle
//   close-button             the screen point of the caption's close button
//   post-command ID HIGH     posts WM_COMMAND with ID in the low word and HIGH
//                            in the high word of wParam
//   post-quit CODE           posts the quit message with CODE to the window's
//                            thread
//   box CAPTION              the message box with that caption: its owner,
//                            its text (also in hex, as text_hex, for a text
//                            of more than one line) and its buttons
//   press CAPTION BUTTON     presses the button with that identifier in the
//                            message box with that caption
//   draw WIDTH HEIGHT SENTENCE CHARSET OUT CLOCK...
//                            the reference drawing of a client area of that
//                            size: for each clock line, the clock line
//                            (Shift_JIS) and the sentence (in CHARSET: sjis or
//                            utf8), both given in hex, turned into UTF-16 by
//                            Windows itself and drawn with the wide calls
//                            into a memory bitmap, in a Japanese font where
//                            the default one is not; written as the image
//                            OUT<n>.ppm (n from 0); prints the extent of each
//                            clock line. CHARSET ansi draws the Shift_JIS
//                            bytes with the ANSI calls in the default font,
//                            as the program did before it drew wide.
// It prints "key=value" lines, texts in UTF-8, and exits 0 on success, 1 when
// the window or box is not there, 2 on bad usage. With TW_X_WINDOW set in the
// environment, the main window is only the one shown in that X window.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace {

const wchar_t MAIN_CLASS[] = L"Tarnwhistle";
const wchar_t BOX_CLASS[] = L"#32770";
const int BOX_TEXT_ID = 0xFFFF;
const int BUTTON_IDS[] = {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO};

void write_out(const std::string& bytes)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

std::string utf8(const std::wstring& text)
{
    if (text.empty()) {
        return std::string();
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, nullptr);
    return out;
}

void print(const char* key, const std::string& value)
{
    write_out(std::string(key) + "=" + value + "\n");
}

void print(const char* key, long long value)
{
    print(key, std::to_string(value));
}

std::string handle_text(HWND window)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

std::wstring window_text(HWND window)
{
    wchar_t buffer[1024];
    int length = GetWindowTextW(window, buffer, 1024);
    return std::wstring(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The X window that Wine made for a window, as its X11 driver records it.
unsigned long long x_window_of(HWND window)
{
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(GetPropW(window, L"__wine_x11_whole_window")));
}

struct Main_Search {
    unsigned long long x_window;
    HWND found;
};

BOOL CALLBACK match_main(HWND window, LPARAM data)
{
    Main_Search* search = reinterpret_cast<Main_Search*>(data);
    wchar_t class_name[64];
    if (GetClassNameW(window, class_name, 64) == 0 || std::wcscmp(class_name, MAIN_CLASS) != 0 ||
        x_window_of(window) != search->x_window) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

// The program's main window. With TW_X_WINDOW set, only the one whose X
// window that is: the window of the run that the caller started, never one
// that an earlier run left behind.
HWND main_window()
{
    const wchar_t* wanted = _wgetenv(L"TW_X_WINDOW");
    if (wanted == nullptr || *wanted == L'\0') {
        return FindWindowW(MAIN_CLASS, MAIN_CLASS);
    }
    Main_Search search = {std::wcstoull(wanted, nullptr, 10), nullptr};
    EnumWindows(match_main, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct Box_Search {
    std::wstring caption;
    DWORD process; // 0: any process's box
    HWND found;
};

BOOL CALLBACK match_box(HWND window, LPARAM data)
{
    Box_Search* search = reinterpret_cast<Box_Search*>(data);
    wchar_t class_name[64];
    if (GetClassNameW(window, class_name, 64) == 0 || std::wcscmp(class_name, BOX_CLASS) != 0) {
        return TRUE;
    }
    if (!IsWindowVisible(window) || window_text(window) != search->caption) {
        return TRUE;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (search->process != 0 && process != search->process) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

// A box of the main window's process, when TW_X_WINDOW names that window.
HWND find_box(const wchar_t* caption)
{
    Box_Search search = {caption, 0, nullptr};
    const wchar_t* wanted = _wgetenv(L"TW_X_WINDOW");
    if (wanted != nullptr && *wanted != L'\0') {
        HWND main = main_window();
        if (main == nullptr) {
            return nullptr;
        }
        GetWindowThreadProcessId(main, &search.process);
    }
    EnumWindows(match_box, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int find()
{
    HWND window = main_window();
    if (window == nullptr) {
        print("error", "no window");
        return 1;
    }
    DWORD process = 0;
    DWORD thread = GetWindowThreadProcessId(window, &process);
    RECT client;
    GetClientRect(window, &client);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    RECT outer;
    GetWindowRect(window, &outer);
    print("window", handle_text(window));
    print("x_window", std::to_string(x_window_of(window)));
    print("title", utf8(window_text(window)));
    print("process", process);
    print("thread", thread);
    print("visible", IsWindowVisible(window) ? 1 : 0);
    print("iconic", IsIconic(window) ? 1 : 0);
    print("menu", GetMenu(window) != nullptr ? 1 : 0);
    print("client_x", origin.x);
    print("client_y", origin.y);
    print("client_width", client.right - client.left);
    print("client_height", client.bottom - client.top);
    print("outer_x", outer.left);
    print("outer_y", outer.top);
    print("outer_width", outer.right - outer.left);
    print("outer_height", outer.bottom - outer.top);
    return 0;
}

// The hit test tells where the caption's close button lies, wherever the
// platform draws it.
int close_button()
{
    HWND window = main_window();
    if (window == nullptr) {
        print("error", "no window");
        return 1;
    }
    RECT outer;
    GetWindowRect(window, &outer);
    for (LONG y = outer.top; y < outer.top + 40 && y < outer.bottom; ++y) {
        for (LONG x = outer.right - 1; x >= outer.left; --x) {
            LRESULT hit = SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y));
            if (hit == HTCLOSE) {
                // Aim for the middle of the button along this row.
                LONG right = x;
                LONG left = x;
                while (left > outer.left &&
                       SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(left - 1, y)) == HTCLOSE) {
                    --left;
                }
                print("x", (left + right) / 2);
                print("y", y + 4);
                return 0;
            }
        }
    }
    print("error", "no close button");
    return 1;
}

int post_command(const wchar_t* id, const wchar_t* high)
{
    HWND window = main_window();
    if (window == nullptr) {
        print("error", "no window");
        return 1;
    }
    WPARAM wparam = MAKEWPARAM(std::wcstoul(id, nullptr, 0), std::wcstoul(high, nullptr, 0));
    return PostMessageW(window, WM_COMMAND, wparam, 0) ? 0 : 1;
}

int post_quit(const wchar_t* code)
{
    HWND window = main_window();
    if (window == nullptr) {
        print("error", "no window");
        return 1;
    }
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    WPARAM wparam = std::wcstoul(code, nullptr, 0);
    return PostThreadMessageW(thread, WM_QUIT, wparam, 0) ? 0 : 1;
}

int box(const wchar_t* caption)
{
    HWND found = find_box(caption);
    if (found == nullptr) {
        print("error", "no box");
        return 1;
    }
    wchar_t text[1024];
    int length = GetDlgItemTextW(found, BOX_TEXT_ID, text, 1024);
    std::string buttons;
    for (int id : BUTTON_IDS) {
        HWND button = GetDlgItem(found, id);
        if (button != nullptr && IsWindowVisible(button)) {
            buttons += (buttons.empty() ? "" : ",") + std::to_string(id);
        }
    }
    DWORD process = 0;
    GetWindowThreadProcessId(found, &process);
    print("box", handle_text(found));
    print("process", process);
    print("owner", handle_text(GetWindow(found, GW_OWNER)));
    std::string shown = utf8(std::wstring(text, length > 0 ? static_cast<std::size_t>(length) : 0));
    print("text", shown);
    // The same in hex, for a text of more than one line.
    std::string hex;
    for (unsigned char byte : shown) {
        const char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    print("text_hex", hex);
    print("buttons", buttons);
    return 0;
}

int press(const wchar_t* caption, const wchar_t* button)
{
    HWND found = find_box(caption);
    if (found == nullptr) {
        print("error", "no box");
        return 1;
    }
    int id = static_cast<int>(std::wcstol(button, nullptr, 0));
    HWND control = GetDlgItem(found, id);
    return PostMessageW(found, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(control))
               ? 0
               : 1;
}

bool from_hex(const wchar_t* hex, std::string& out)
{
    out.clear();
    std::size_t length = std::wcslen(hex);
    if (length % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < length; i += 2) {
        wchar_t pair[3] = {hex[i], hex[i + 1], 0};
        wchar_t* end = nullptr;
        unsigned long value = std::wcstoul(pair, &end, 16);
        if (end != pair + 2) {
            return false;
        }
        out += static_cast<char>(value);
    }
    return true;
}

bool write_ppm(const std::wstring& path, const unsigned char* bgra, int width, int height)
{
    std::string image = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int i = 0; i < width * height; ++i) {
        image += static_cast<char>(bgra[i * 4 + 2]);
        image += static_cast<char>(bgra[i * 4 + 1]);
        image += static_cast<char>(bgra[i * 4]);
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == image.size();
}

// Bytes in a code page as UTF-16, by Windows' own conversion.
std::wstring wide_of(UINT code_page, const std::string& bytes)
{
    if (bytes.empty()) {
        return std::wstring();
    }
    int size = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], size);
    }
    return out;
}

const int FIRST_CLOCK = 7;

// Draws as the program's paint does: a device context with its default
// attributes (an opaque white background; the system font where it is a
// Japanese one, else a Japanese font at the default height), the clock line
// in black at (10, 10), the sentence in blue with DT_WORDBREAK, and
// DT_NOPREFIX so that an "&" is drawn as it stands, in the client rectangle
// moved 20 right and 40 down. The bitmap starts white, as the class's white
// brush erases it.
int draw(int argc, wchar_t** argv)
{
    int width = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    int height = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
    std::string sentence;
    if (width <= 0 || height <= 0 || !from_hex(argv[4], sentence)) {
        print("error", "bad size or sentence");
        return 2;
    }
    std::wstring charset = argv[5];
    if (charset != L"sjis" && charset != L"utf8" && charset != L"ansi") {
        print("error", "bad charset");
        return 2;
    }
    bool ansi = charset == L"ansi";
    std::wstring wide_sentence = wide_of(charset == L"utf8" ? CP_UTF8 : 932, sentence);
    std::wstring out = argv[6];
    HFONT japanese = nullptr;
    for (int n = FIRST_CLOCK; n < argc; ++n) {
        std::string clock;
        if (!from_hex(argv[n], clock)) {
            print("error", "bad clock line");
            return 2;
        }
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height; // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (dc == nullptr || bitmap == nullptr) {
            print("error", "no memory bitmap");
            return 1;
        }
        HGDIOBJ old = SelectObject(dc, bitmap);
        HGDIOBJ old_font = nullptr;
        if (!ansi && GetTextCharset(dc) != SHIFTJIS_CHARSET) {
            if (japanese == nullptr) {
                japanese = CreateFontW(0, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, nullptr);
            }
            old_font = SelectObject(dc, japanese);
        }
        RECT all = {0, 0, width, height};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

        SetTextColor(dc, RGB(0, 0, 0));
        SIZE extent = {0, 0};
        RECT rect = {20, 40, width, height};
        if (ansi) {
            TextOutA(dc, 10, 10, clock.c_str(), static_cast<int>(clock.size()));
            GetTextExtentPoint32A(dc, clock.c_str(), static_cast<int>(clock.size()), &extent);
            SetTextColor(dc, RGB(0, 0, 255));
            DrawTextA(dc, sentence.c_str(), -1, &rect, DT_WORDBREAK | DT_NOPREFIX);
        } else {
            std::wstring wide_clock = wide_of(932, clock);
            TextOutW(dc, 10, 10, wide_clock.c_str(), static_cast<int>(wide_clock.size()));
            GetTextExtentPoint32W(dc, wide_clock.c_str(), static_cast<int>(wide_clock.size()), &extent);
            SetTextColor(dc, RGB(0, 0, 255));
            DrawTextW(dc, wide_sentence.c_str(), -1, &rect, DT_WORDBREAK | DT_NOPREFIX);
        }
        GdiFlush();
        if (n == FIRST_CLOCK) {
            wchar_t face[LF_FACESIZE] = {};
            GetTextFaceW(dc, LF_FACESIZE, face);
            print("font", utf8(face));
        }
        if (old_font != nullptr) {
            SelectObject(dc, old_font);
        }

        std::wstring path = out + std::to_wstring(n - FIRST_CLOCK) + L".ppm";
        bool written = write_ppm(path, static_cast<const unsigned char*>(bits), width, height);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        if (!written) {
            print("error", "cannot write the image");
            return 1;
        }
        std::string key = "clock_extent_" + std::to_string(n - FIRST_CLOCK);
        print(key.c_str(), std::to_string(extent.cx) + "," + std::to_string(extent.cy));
    }
    if (japanese != nullptr) {
        DeleteObject(japanese);
    }
    return 0;
}

// Writes the target as a slow copy or a linker does, as a Windows program:
// the source's bytes in pieces, over the given milliseconds, the target held
// open for writing throughout (other programs may read it, not write it),
// and once a pause of pause_ms after the given piece.
int write_slowly(const wchar_t* target, const wchar_t* source, const wchar_t* milliseconds,
                 const wchar_t* pieces_text, const wchar_t* pause_after_text, const wchar_t* pause_text)
{
    HANDLE in = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        print("error", "cannot open the source");
        return 2;
    }
    std::string bytes(GetFileSize(in, nullptr), '\0');
    DWORD read = 0;
    BOOL whole = ReadFile(in, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(in);
    long total = std::wcstol(milliseconds, nullptr, 10);
    long pieces = std::wcstol(pieces_text, nullptr, 10);
    long pause_after = std::wcstol(pause_after_text, nullptr, 10);
    long pause = std::wcstol(pause_text, nullptr, 10);
    if (!whole || read != bytes.size() || pieces <= 0 || total < pause) {
        print("error", "bad source or times");
        return 2;
    }
    HANDLE out = CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        print("error", "cannot make the target");
        return 1;
    }
    std::size_t size = (bytes.size() + static_cast<std::size_t>(pieces) - 1) / static_cast<std::size_t>(pieces);
    DWORD gap = static_cast<DWORD>((total - pause) / pieces);
    for (long n = 0; n < pieces; ++n) {
        std::size_t at = static_cast<std::size_t>(n) * size;
        std::size_t count = at >= bytes.size() ? 0 : std::min(size, bytes.size() - at);
        DWORD written = 0;
        if (count > 0 && !WriteFile(out, bytes.data() + at, static_cast<DWORD>(count), &written, nullptr)) {
            CloseHandle(out);
            print("error", "cannot write the target");
            return 1;
        }
        FlushFileBuffers(out);
        Sleep(n == pause_after ? static_cast<DWORD>(pause) : gap);
    }
    CloseHandle(out);
    print("written", static_cast<long long>(bytes.size()));
    return 0;
}

int usage()
{
    print("error", "usage: drive_window find | close-button | post-command ID HIGH | "
                   "post-quit CODE | box CAPTION | press CAPTION BUTTON | "
                   "draw WIDTH HEIGHT SENTENCE OUT CLOCK... | "
                   "write-slowly TARGET SOURCE MS PIECES PAUSE_AFTER PAUSE_MS");
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        return usage();
    }
    std::wstring command = argv[1];
    if (command == L"find" && argc == 2) {
        return find();
    }
    if (command == L"close-button" && argc == 2) {
        return close_button();
    }
    if (command == L"post-command" && argc == 4) {
        return post_command(argv[2], argv[3]);
    }
    if (command == L"post-quit" && argc == 3) {
        return post_quit(argv[2]);
    }
    if (command == L"box" && argc == 3) {
        return box(argv[2]);
    }
    if (command == L"press" && argc == 4) {
        return press(argv[2], argv[3]);
    }
    if (command == L"write-slowly" && argc == 8) {
        return write_slowly(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
    }
    if (command == L"draw" && argc >= 8) {
        return draw(argc, argv);
    }
    return usage();
}
