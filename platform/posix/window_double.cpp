/*
 * Stands in for the Win32 window, message, timer, message-box and painting calls with one scripted
 * window, so window code can run under test without a desktop. Each call first appends a
 * Double_Call (name, numeric arguments, texts) to g_window_double, which may also pass it to
 * on_call or throw on a chosen call, and then answers from state the test has set: the message
 * queue, box scripts, timer results and failure flags. RegisterClassA keeps the window procedure,
 * CreateWindowExA brings the one window to life, and messages reach the procedure only through
 * deliver while that window lives. Texts drawn on the screen or on the memory device context are
 * kept as positioned entries that fills and copies cover or move, so a test can read what would be
 * visible.
 */
#include "posix/window_double.h"

#include "charsets.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>

// The one state every function here reads and changes; tests script it before a run and inspect it
// afterwards.
Window_Double g_window_double;

namespace {

// Short alias for g_window_double.
Window_Double& d = g_window_double;

// Fixed, distinct handle values with no objects behind them, so a recorded argument shows which
// handle was passed.
const std::uintptr_t WINDOW_HANDLE = 0x1000;
const std::uintptr_t DC_HANDLE = 0x2000;
const std::uintptr_t ICON_HANDLE = 0x3000;
const std::uintptr_t CURSOR_HANDLE = 0x3100;
const std::uintptr_t BRUSH_HANDLE = 0x3200;
const std::uintptr_t MEMORY_DC_HANDLE = 0x2100;
const std::uintptr_t BITMAP_HANDLE = 0x3300;
const std::uintptr_t FIRST_BITMAP_HANDLE = 0x3400;
const std::uintptr_t FONT_HANDLE = 0x3500;

// Handles and pointers go into a call's argument list as plain integers.
long long number(const void* pointer)
{
    return static_cast<long long>(reinterpret_cast<std::uintptr_t>(pointer));
}

std::string text_of(const char* text)
{
    return text == nullptr ? std::string() : std::string(text);
}

// A wide text as UTF-8, for the record; count < 0: up to its terminating 0.
std::string text_of(const WCHAR* text, int count = -1)
{
    if (text == nullptr) {
        return std::string();
    }
    // With a count, exactly that many units are read and no terminating 0 is needed.
    std::u16string_view units = count < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<std::size_t>(count));
    return utf8_of_utf16(units);
}

// The call is appended and on_call sees it before any throw, so a call that throws is still in the
// record. throw_seen counts only calls named throw_in: with throw_in "SetTimer" and throw_at 2,
// the first SetTimer brings it to 1, the second to 2 and throws.
void record(const std::string& name, std::vector<long long> args, std::string text = std::string(),
            std::string caption = std::string())
{
    d.calls.push_back(Double_Call{name, std::move(args), std::move(text), std::move(caption)});
    if (d.on_call) {
        d.on_call(d.calls.back());
    }
    if (!d.throw_in.empty() && d.throw_in == name && ++d.throw_seen == d.throw_at) {
        throw std::bad_alloc();
    }
}

bool is_memory_dc(HDC dc)
{
    return reinterpret_cast<std::uintptr_t>(dc) == MEMORY_DC_HANDLE;
}

// Only the one memory DC handle maps to the bitmap; every other DC, the paint DC included, draws
// on the screen.
std::vector<Drawn_Text>& drawing_of(HDC dc)
{
    return is_memory_dc(dc) ? d.bitmap : d.screen;
}

COLORREF& colour_of(HDC dc)
{
    return is_memory_dc(dc) ? d.bitmap_colour : d.screen_colour;
}

// A fill or a copy covers the texts that start inside the rectangle.
void cover(std::vector<Drawn_Text>& drawing, const RECT& rect)
{
    // The test is on the text's start point only and the rectangle is half-open: with {0,0,10,10},
    // a text at (9,9) goes, one at (10,0) stays.
    drawing.erase(std::remove_if(drawing.begin(), drawing.end(),
                                 [&rect](const Drawn_Text& text) {
                                     return text.x >= rect.left && text.x < rect.right && text.y >= rect.top &&
                                            text.y < rect.bottom;
                                 }),
                  drawing.end());
}

void draw_text(HDC dc, int x, int y, const std::string& text)
{
    // Empty texts leave no entry.
    if (!text.empty()) {
        drawing_of(dc).push_back(Drawn_Text{x, y, text, colour_of(dc)});
    }
}

LRESULT deliver(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // A message to any other handle, before creation, after destruction or with no procedure
    // registered answers 0 and reaches nothing.
    if (window != double_window() || !d.window_alive || d.proc == nullptr) {
        return 0;
    }
    return d.proc(window, message, wparam, lparam);
}

} // namespace

HWND double_window()
{
    return reinterpret_cast<HWND>(WINDOW_HANDLE);
}

// Back to the starting state: nothing scripted, a 384 by 161 client area, a Shift-JIS font, no
// window.
void reset_window_double()
{
    d.calls.clear();
    d.on_call = nullptr;
    d.queue.clear();
    d.ran_dry = false;
    d.boxes.clear();
    d.set_timer_results.clear();
    d.fail_register = false;
    d.fail_create = false;
    d.default_result = 0;
    d.throw_in.clear();
    d.throw_at = 0;
    d.throw_seen = 0;
    d.client = RECT{0, 0, 384, 161};
    d.screen.clear();
    d.bitmap.clear();
    d.screen_colour = 0;
    d.bitmap_colour = 0;
    d.fail_memory_dc = false;
    d.font_charset = SHIFTJIS_CHARSET;
    d.proc = nullptr;
    d.class_name.clear();
    d.window_class = WNDCLASSA{};
    d.menu_name.clear();
    d.window_alive = false;
    d.visible = false;
    d.paint_due = false;
    d.timer_running = false;
    d.command_line = u"tarnwhistle.exe";
}

// Points into d.command_line, so a test changes the command line by assigning to it.
LPWSTR GetCommandLineW()
{
    return &d.command_line[0];
}

MSG make_msg(UINT message, WPARAM wparam, LPARAM lparam)
{
    MSG msg = {};
    msg.hwnd = double_window();
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    return msg;
}

std::vector<Double_Call> calls_named(const std::string& name)
{
    std::vector<Double_Call> found;
    for (const Double_Call& call : d.calls) {
        if (call.name == name) {
            found.push_back(call);
        }
    }
    return found;
}

std::vector<std::string> call_names_without(const std::vector<std::string>& left_out)
{
    std::vector<std::string> names;
    for (const Double_Call& call : d.calls) {
        if (std::find(left_out.begin(), left_out.end(), call.name) == left_out.end()) {
            names.push_back(call.name);
        }
    }
    return names;
}

// With name "KillTimer" and args {4096, 1} this gives "KillTimer(4096, 1)"; text and caption are
// added only when not empty.
std::string describe(const Double_Call& call)
{
    std::ostringstream line;
    line << call.name << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        line << (i == 0 ? "" : ", ") << call.args[i];
    }
    line << ")";
    if (!call.text.empty()) {
        line << " text=\"" << call.text << "\"";
    }
    if (!call.caption.empty()) {
        line << " caption=\"" << call.caption << "\"";
    }
    return line.str();
}

// ---- classes and windows ---------------------------------------------------

ATOM RegisterClassA(const WNDCLASSA* window_class)
{
    // Recorded before the failure check, so a failed registration still shows in the record. The
    // names are copied into strings, so nothing later reads the caller's buffers.
    record("RegisterClassA",
           {static_cast<long long>(window_class->style), number(window_class->hInstance)},
           text_of(window_class->lpszClassName), text_of(window_class->lpszMenuName));
    if (d.fail_register) {
        return 0;
    }
    d.window_class = *window_class;
    d.proc = window_class->lpfnWndProc;
    d.class_name = text_of(window_class->lpszClassName);
    d.menu_name = text_of(window_class->lpszMenuName);
    return 0xC001;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name)
{
    record("LoadIconA", {number(instance), number(name)});
    return reinterpret_cast<HICON>(ICON_HANDLE);
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name)
{
    record("LoadCursorA", {number(instance), number(name)});
    return reinterpret_cast<HCURSOR>(CURSOR_HANDLE);
}

HGDIOBJ GetStockObject(int object)
{
    record("GetStockObject", {object});
    return reinterpret_cast<HGDIOBJ>(BRUSH_HANDLE);
}

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param)
{
    record("CreateWindowExA",
           {ex_style, style, x, y, width, height, number(parent), number(menu), number(instance),
            number(param)},
           text_of(class_name), text_of(title));
    // Creation fails by flag, without a registered procedure, or for a class name other than the
    // last one registered.
    if (d.fail_create || d.proc == nullptr || d.class_name != text_of(class_name)) {
        return nullptr;
    }
    // Alive before WM_CREATE so deliver lets that message through; a paint is due from the start.
    // A procedure answering -1 undoes the creation.
    d.window_alive = true;
    d.visible = false;
    d.paint_due = true;
    if (deliver(double_window(), WM_CREATE, 0, 0) == -1) {
        d.window_alive = false;
        return nullptr;
    }
    return double_window();
}

BOOL ShowWindow(HWND window, int show_command)
{
    record("ShowWindow", {number(window), show_command});
    // Answers the visibility from before the call, as ShowWindow does.
    bool was_visible = d.visible;
    d.visible = show_command != SW_HIDE;
    return was_visible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window)
{
    record("UpdateWindow", {number(window)});
    // Paints only a shown window with a paint due; paint_due is cleared by BeginPaint or by a
    // WM_PAINT passed to DefWindowProcA, not here.
    if (d.visible && d.paint_due) {
        deliver(window, WM_PAINT, 0, 0);
    }
    return TRUE;
}

BOOL DestroyWindow(HWND window)
{
    record("DestroyWindow", {number(window)});
    // WM_DESTROY reaches the procedure while the window still lives; afterwards it is dead and its
    // timer stopped.
    deliver(window, WM_DESTROY, 0, 0);
    d.window_alive = false;
    d.timer_running = false;
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    record("DefWindowProcA",
           {number(window), message, static_cast<long long>(wparam), static_cast<long long>(lparam)});
    if (message == WM_PAINT) {
        d.paint_due = false;
    } else if (message == WM_CLOSE) {
        DestroyWindow(window);
    }
    return d.default_result;
}

// ---- messages --------------------------------------------------------------

BOOL GetMessageA(MSG* msg, HWND window, UINT filter_min, UINT filter_max)
{
    record("GetMessageA", {number(window), filter_min, filter_max});
    // WM_PAINT is made up rather than queued, and keeps coming until something clears paint_due.
    // With a paint due, a queue of [WM_TIMER, WM_COMMAND] gives WM_PAINT first, a queue of
    // [WM_COMMAND] gives WM_COMMAND first.
    bool paint_can_come = d.paint_due && d.window_alive && d.visible;
    // As on Windows, a due paint comes before a timer message.
    if (paint_can_come && (d.queue.empty() || d.queue.front().message == WM_TIMER)) {
        *msg = make_msg(WM_PAINT);
    } else if (!d.queue.empty()) {
        *msg = d.queue.front();
        d.queue.pop_front();
    } else {
        // An empty queue ends the loop with a WM_QUIT carrying RAN_DRY instead of waiting; ran_dry
        // tells this apart from a posted quit.
        d.ran_dry = true;
        *msg = make_msg(WM_QUIT, RAN_DRY);
        msg->hwnd = nullptr;
    }
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG* msg)
{
    record("TranslateMessage", {msg->message});
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg)
{
    record("DispatchMessageA", {number(msg->hwnd), msg->message,
                                static_cast<long long>(msg->wParam),
                                static_cast<long long>(msg->lParam)});
    // Quit messages carry a null window, so they never reach the procedure.
    return deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exit_code)
{
    record("PostQuitMessage", {exit_code});
    // Queued behind what is already waiting, so those messages come out first.
    MSG quit = make_msg(WM_QUIT, static_cast<WPARAM>(exit_code));
    quit.hwnd = nullptr;
    d.queue.push_back(quit);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    record("SendMessageA",
           {number(window), message, static_cast<long long>(wparam), static_cast<long long>(lparam)});
    return deliver(window, message, wparam, lparam);
}

// ---- timer and message boxes -----------------------------------------------

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT period_ms, TIMERPROC timer_proc)
{
    record("SetTimer", {number(window), static_cast<long long>(id), period_ms,
                        timer_proc == nullptr ? 0 : 1});
    // Each call takes the next scripted result, or succeeds when none is left. No WM_TIMER is ever
    // made; timer messages come only from the queue.
    bool works = true;
    if (!d.set_timer_results.empty()) {
        works = d.set_timer_results.front();
        d.set_timer_results.pop_front();
    }
    d.timer_running = works;
    return works ? id : 0;
}

BOOL KillTimer(HWND window, std::uintptr_t id)
{
    record("KillTimer", {number(window), static_cast<long long>(id)});
    // The id is not checked; the answer only says whether a timer was running.
    bool was_running = d.timer_running;
    d.timer_running = false;
    return was_running ? TRUE : FALSE;
}

// The nested loop of a real box dispatches the thread's messages while it is
// shown; the script says which.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags)
{
    record("MessageBoxW", {number(owner), flags}, text_of(text), text_of(caption));
    // Without a script the box answers IDOK and dispatches nothing. Scripted messages go straight
    // to the procedure, leaving no DispatchMessageA entries.
    Box_Script box = {IDOK, {}};
    if (!d.boxes.empty()) {
        box = d.boxes.front();
        d.boxes.pop_front();
    }
    for (const MSG& msg : box.nested) {
        deliver(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
    return box.answer;
}

// ---- painting --------------------------------------------------------------

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase)
{
    record("InvalidateRect", {number(window), number(rect), erase});
    // The rectangle and erase flag are ignored; the whole window becomes due.
    d.paint_due = true;
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    record("GetClientRect", {number(window)});
    *rect = d.client;
    return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    record("BeginPaint", {number(window)});
    // The paint area is always the whole client area.
    d.paint_due = false;
    *paint = PAINTSTRUCT{};
    paint->hdc = reinterpret_cast<HDC>(DC_HANDLE);
    paint->rcPaint = d.client;
    return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint)
{
    record("EndPaint", {number(window), number(paint->hdc)});
    return TRUE;
}

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format)
{
    // A count of -1 reads to the terminating 0. The text lands at the rectangle's top left
    // whatever the format, and the height answered is always 16.
    std::string bytes = text_of(text, count);
    record("DrawTextW", {number(dc), count, rect->left, rect->top, rect->right, rect->bottom, format},
           bytes);
    draw_text(dc, rect->left, rect->top, bytes);
    return 16;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    record("FillRect", {number(dc), rect->left, rect->top, rect->right, rect->bottom, number(brush)});
    // The brush is not looked at; filling only removes the texts that start inside the rectangle.
    cover(drawing_of(dc), *rect);
    return 1;
}

HDC CreateCompatibleDC(HDC dc)
{
    record("CreateCompatibleDC", {number(dc)});
    if (d.fail_memory_dc) {
        return nullptr;
    }
    // Each new memory DC starts with an empty drawing and colour 0; fail_memory_dc answers null
    // instead.
    d.bitmap.clear();
    d.bitmap_colour = 0;
    return reinterpret_cast<HDC>(MEMORY_DC_HANDLE);
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height)
{
    record("CreateCompatibleBitmap", {number(dc), width, height});
    return reinterpret_cast<HBITMAP>(BITMAP_HANDLE);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    record("SelectObject", {number(dc), number(object)});
    // Whatever is selected, the previous object answered is FIRST_BITMAP_HANDLE.
    return reinterpret_cast<HGDIOBJ>(FIRST_BITMAP_HANDLE);
}

BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int source_x, int source_y,
            DWORD operation)
{
    record("BitBlt", {number(target), x, y, width, height, number(source), source_x, source_y, operation});
    // The target area is cleared first, then the source texts starting inside the source area are
    // moved over: with source_x 0, source_y 0, x 10 and y 20, a bitmap text at (5,3) lands at
    // (15,23). The operation code is not used.
    std::vector<Drawn_Text>& onto = drawing_of(target);
    cover(onto, RECT{x, y, x + width, y + height});
    for (const Drawn_Text& text : drawing_of(source)) {
        if (text.x >= source_x && text.x < source_x + width && text.y >= source_y && text.y < source_y + height) {
            onto.push_back(Drawn_Text{text.x - source_x + x, text.y - source_y + y, text.text, text.colour});
        }
    }
    return TRUE;
}

BOOL DeleteObject(HGDIOBJ object)
{
    record("DeleteObject", {number(object)});
    return TRUE;
}

BOOL DeleteDC(HDC dc)
{
    record("DeleteDC", {number(dc)});
    // Deleting any DC empties the bitmap drawing.
    d.bitmap.clear();
    return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF colour)
{
    record("SetTextColor", {number(dc), colour});
    // Each DC keeps its own colour; texts drawn later on it carry the new one.
    COLORREF before = colour_of(dc);
    colour_of(dc) = colour;
    return before;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count)
{
    // A negative count draws nothing here, unlike DrawTextW, where -1 means up to the terminating
    // 0.
    std::string bytes = text_of(text, count < 0 ? 0 : count);
    record("TextOutW", {number(dc), x, y, count}, bytes);
    draw_text(dc, x, y, bytes);
    return TRUE;
}

int GetTextCharset(HDC dc)
{
    record("GetTextCharset", {number(dc)});
    // The charset comes from d.font_charset, Shift-JIS after a reset, so tests can switch it.
    return d.font_charset;
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCWSTR face)
{
    // Every font request answers the same handle; only the record keeps its parameters and face
    // name.
    record("CreateFontW", {height, width, escapement, orientation, weight, italic, underline, strike_out, charset,
                           out_precision, clip_precision, quality, pitch_and_family},
           text_of(face));
    return reinterpret_cast<HFONT>(FONT_HANDLE);
}
