/*
 * The Windows side of the checker's process services: a guard that turns an unhandled exception,
 * an abort or a timeout into a message on standard output (and into a report file when one is
 * set), then ends the process with code 3 for a crash or 4 for a timeout; console output as
 * UTF-16, so UTF-8 texts show whatever the code page; Ctrl+C caught into a flag and an event that
 * folder_watch_wait also wakes on; running the program itself again; and path, environment and
 * error-text conversions. The guard keeps pointers to the caller's strings rather than copies, so
 * they must outlive the armed period. check_platform_start installs the handlers, guard_arm or
 * guard_arm_counted arms them, and guard_disarm ends the guard. The counted form uses a periodic
 * timer instead of a one-shot one: it ends the process when the caller's counter has not moved
 * since the previous check.
 */
#include "os_services.h"

#include "platform.h"
#include "wide_text.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <psapi.h>

namespace {

// Set to 1 by guard_arm and guard_arm_counted and to 0 by guard_disarm. While it is 0, the
// exception filter passes the fault on and the timer callbacks do nothing.
volatile LONG g_armed = 0;
// Borrowed pointers to the caller's texts. The handlers write them as they are, without building
// anything on the heap.
const std::string* g_crash_head = nullptr;
const std::string* g_crash_tail = nullptr;
const std::string* g_timeout_text = nullptr;
// The one timer-queue timer: either the one-shot timeout or the periodic counted check. It is null
// when neither runs.
HANDLE g_timer = nullptr;

// The counted guard: the number of the call in progress and the texts around
// it; the number seen at the last check.
const volatile unsigned long* g_counter = nullptr;
unsigned long g_counter_seen = 0;
// The period of the counted check. A call stuck in progress is ended between one and two periods
// after the counter last moved or the guard last resumed.
unsigned long g_counted_timeout_ms = 0;
const std::string* g_crash_middle = nullptr;
const std::string* g_timeout_tail = nullptr;

// The report file that the guard completes too, and its texts.
const Guard_Report* g_report = nullptr;

// Set from the console handler's own thread, hence the interlocked write. Once set it is never
// cleared.
volatile LONG g_interrupted = 0;
HANDLE g_interrupt_event = nullptr;


// GetConsoleMode succeeds only on a console, so a standard handle redirected to a file or pipe
// answers false.
bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// UTF-8 to a console as Unicode, in pieces that need nothing from the heap
// (the guard writes from where memory may have run out). A piece ends
// before a character's continuation bytes.
void write_console(HANDLE console, const char* bytes, std::size_t count)
{
    const std::size_t PIECE = 1024;
    wchar_t wide[PIECE];
    while (count > 0) {
        std::size_t take = count < PIECE ? count : PIECE;
        // Steps back over continuation bytes (10xxxxxx) so that no character is split between
        // pieces. For example, with a three-byte character at 1022..1024, take goes 1024 → 1023 →
        // 1022, and the piece ends at byte 1021.
        while (take < count && take > 0 && (static_cast<unsigned char>(bytes[take]) & 0xC0) == 0x80) {
            --take;
        }
        // Reaching zero means the first 1024 bytes after the start are all continuation bytes
        // (malformed input). A full piece is then taken anyway, so the loop still advances.
        if (take == 0) {
            take = count < PIECE ? count : PIECE;
        }
        // Each UTF-8 byte yields at most one UTF-16 unit, so the converted piece always fits in
        // wide.
        int made = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(take), wide, static_cast<int>(PIECE));
        DWORD written = 0;
        if (made > 0) {
            WriteConsoleW(console, wide, static_cast<DWORD>(made), &written, nullptr);
        }
        bytes += take;
        count -= take;
    }
}

void write_out(const char* bytes, std::size_t count)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (is_console(output)) {
        write_console(output, bytes, count);
        return;
    }
    // Not a console: the bytes go out as they are, and writing stops at the first failed or empty
    // write rather than looping forever.
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(output, bytes, static_cast<DWORD>(count), &written, nullptr) || written == 0) {
            return;
        }
        bytes += written;
        count -= written;
    }
}

void write_out(const std::string* text)
{
    if (text != nullptr) {
        write_out(text->data(), text->size());
    }
}

// False when not every byte could be written.
bool write_all(HANDLE file, const char* bytes, std::size_t count)
{
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

// The report file's content replaced by the texts, with the fault's name
// after the first list when there is a second.
void write_report(const std::vector<const std::string*>& first, const char* name,
                  const std::vector<const std::string*>* second)
{
    // -1 is what open_report_file answers when the file could not be made, so there is then
    // nothing to complete.
    if (g_report == nullptr || g_report->file == -1) {
        return;
    }
    HANDLE file = reinterpret_cast<HANDLE>(g_report->file);
    // The file is cut to empty before writing, so it holds only these texts and not whatever an
    // earlier write_report_file put there.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    for (const std::string* text : first) {
        write_all(file, text->data(), text->size());
    }
    if (second != nullptr) {
        // The fault's name goes between the crash head and the crash tail, the same order
        // end_with_crash uses on standard output.
        write_all(file, name, std::strlen(name));
        for (const std::string* text : *second) {
            write_all(file, text->data(), text->size());
        }
    }
}

// The system's text for an error code, in the user's language, as UTF-8
// like every text the programs write (the ANSI form would be Shift_JIS on a
// Japanese Windows): "error 5: Access denied.". A file the text names as %1
// (an insert it leaves to the caller) is named there.
std::string system_error_text(DWORD code, const std::string& file = std::string())
{
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text / sizeof text[0], nullptr);
    // System messages end with a line break and sometimes a space; they are cut so the text can be
    // placed inside a sentence.
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L' ')) {
        --length;
    }
    char head[32];
    std::snprintf(head, sizeof head, "error %lu", static_cast<unsigned long>(code));
    std::string reason = head;
    // The first call only measures the UTF-8 size. When there is no system text at all, the result
    // is just "error N".
    int size = length > 0 ? WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                                nullptr, nullptr)
                          : 0;
    if (size > 0) {
        std::string utf8(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &utf8[0], size, nullptr, nullptr);
        // The search resumes after the inserted name, so a file name that itself contains "%1" is
        // not replaced again. For example, "%1 is not a valid Win32 application." with file
        // "a.dll" gives "a.dll is not a valid Win32 application."
        for (std::size_t at = utf8.find("%1"); at != std::string::npos; at = utf8.find("%1", at + file.size())) {
            utf8.replace(at, 2, file);
        }
        reason += ": " + utf8;
    }
    return reason;
}

// Expands to its argument unchanged.
#define N_(text) text

// Set by guard_fault_names. While it is null, people see the English names.
const char* (*g_fault_name_for_people)(const char*) = nullptr;

const char* name_for_people(const char* name)
{
    return g_fault_name_for_people != nullptr ? g_fault_name_for_people(name) : name;
}

const char* fault_name(DWORD code)
{
    // Every answer is a string literal, so naming a fault needs nothing from the heap.
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return N_("EXCEPTION_ACCESS_VIOLATION (invalid memory access)");
    case EXCEPTION_IN_PAGE_ERROR: return N_("EXCEPTION_IN_PAGE_ERROR (page could not be read)");
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return N_("EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero)");
    case EXCEPTION_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_INVALID_OPERATION: return "EXCEPTION_FLT_INVALID_OPERATION";
    case EXCEPTION_FLT_OVERFLOW: return "EXCEPTION_FLT_OVERFLOW";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return N_("EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)");
    case EXCEPTION_PRIV_INSTRUCTION: return N_("EXCEPTION_PRIV_INSTRUCTION (privileged instruction)");
    case EXCEPTION_STACK_OVERFLOW: return N_("EXCEPTION_STACK_OVERFLOW (stack overflow)");
    case EXCEPTION_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
    case 0xE06D7363u: return N_("C++ exception not caught by the module");
    default: return N_("unhandled exception");
    }
}

// Builds the digits from the end of a stack buffer. For example, 305 stores '5', '0', '3' at 23,
// 22, 21 and writes "305". The 24 places hold any 64-bit value.
void write_number(unsigned long value)
{
    char digits[24];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    write_out(digits + at, sizeof digits - at);
}

// name for people, english as it is for the report file.
void end_with_crash(const char* name, const char* english)
{
    // Standard output gets head, then (for a counted guard) the call number and the middle text,
    // then the name and the tail. The report file gets the English name between its own texts.
    write_out(g_crash_head);
    if (g_counter != nullptr) {
        write_number(*g_counter);
        write_out(g_crash_middle);
    }
    write_out(name, std::strlen(name));
    write_out(g_crash_tail);
    if (g_report != nullptr) {
        write_report(g_report->crash_head, english, &g_report->crash_tail);
    }
    // TerminateProcess runs no destructors, atexit handlers or stdio flushes, which is why
    // guard_arm flushes stdout beforehand.
    TerminateProcess(GetCurrentProcess(), 3);
}

LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info)
{
    // Disarmed: the search goes on to whatever handles the fault otherwise.
    if (!g_armed) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    DWORD code = info->ExceptionRecord->ExceptionCode;
    // Stack buffers; snprintf cuts a longer text at 127 bytes.
    char name[128];
    std::snprintf(name, sizeof name, "%s, code 0x%08lX", name_for_people(fault_name(code)),
                  static_cast<unsigned long>(code));
    char english[128];
    std::snprintf(english, sizeof english, "%s, code 0x%08lX", fault_name(code), static_cast<unsigned long>(code));
    end_with_crash(name, english);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A module that calls abort() shares the C runtime with the checker.
void on_abort(int)
{
    // The process ends with code 3 even when disarmed, only without the message.
    if (g_armed) {
        end_with_crash(name_for_people(N_("SIGABRT (aborted)")), "SIGABRT (aborted)");
    }
    TerminateProcess(GetCurrentProcess(), 3);
}

// Runs on a timer-queue thread once timeout_ms has passed since guard_arm.
VOID CALLBACK on_timeout(PVOID, BOOLEAN)
{
    if (g_armed) {
        write_out(g_timeout_text);
        if (g_report != nullptr) {
            write_report(g_report->timeout, nullptr, nullptr);
        }
        TerminateProcess(GetCurrentProcess(), 4);
    }
}

VOID CALLBACK on_counted_check(PVOID, BOOLEAN)
{
    if (!g_armed || g_counter == nullptr) {
        return;
    }
    unsigned long now = *g_counter;
    // The counter moved: the call in progress has changed, so this becomes the new baseline and
    // the check waits another period.
    if (now != g_counter_seen) {
        g_counter_seen = now;
        return;
    }
    write_out(g_timeout_text);
    write_number(now);
    write_out(g_timeout_tail);
    TerminateProcess(GetCurrentProcess(), 4);
}

BOOL WINAPI on_console_event(DWORD event)
{
    // These three events set the flag and the event and are reported as handled. Any other console
    // event goes on to the next handler.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        InterlockedExchange(&g_interrupted, 1);
        SetEvent(g_interrupt_event);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void write_for_people(std::FILE* stream, const std::string& utf8)
{
    // Any stream other than stderr is taken to be standard output.
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (is_console(handle)) {
        // Flushes what the C runtime still buffers, so it appears before the text written straight
        // to the console.
        std::fflush(stream);
        write_console(handle, utf8.data(), utf8.size());
        return;
    }
    // Not a console: the UTF-8 bytes as they are. check_platform_start puts the stream in binary
    // mode, so no line ends are translated.
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

void write_for_programs(std::FILE* stream, const std::string& utf8)
{
    write_for_people(stream, utf8);
}

std::string in_people_encoding(const std::string& utf8)
{
    return utf8;
}

std::string system_locale_name()
{
    // "ja" when the user's interface language is Japanese, "en" for any other.
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? "ja" : "en";
}

void guard_fault_names(const char* (*name_for_people)(const char*))
{
    g_fault_name_for_people = name_for_people;
}

void guard_report(const Guard_Report* report)
{
    g_report = report;
}

std::intptr_t open_report_file(const std::string& path, std::string& error)
{
    // CREATE_ALWAYS empties a file that is already there.
    HANDLE file = CreateFileW(wide_of(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = system_error_text(GetLastError());
        return -1;
    }
    // The handle as an integer. Callers test for -1, which is INVALID_HANDLE_VALUE as an integer.
    return reinterpret_cast<std::intptr_t>(file);
}

bool write_report_file(std::intptr_t file, const std::string& bytes)
{
    if (file == -1) {
        return false;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    // SetFilePointer answers the new position, so 0 means it is at the start.
    return SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(handle) &&
           write_all(handle, bytes.data(), bytes.size());
}

void close_report_file(std::intptr_t file)
{
    if (file != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(file));
    }
}

void check_platform_start()
{
    // No system dialog for a crash or a missing drive, so an unattended run never waits on a
    // click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Catches only exceptions that nothing else handles.
    SetUnhandledExceptionFilter(on_unhandled);
    std::signal(SIGABRT, on_abort);
}

void guard_arm(const std::string& crash_head, const std::string& crash_tail,
               const std::string& timeout_text, unsigned long timeout_ms)
{
    // Output buffered so far is written now; the guard may end the process with TerminateProcess,
    // which would lose it.
    std::fflush(stdout);
    g_crash_head = &crash_head;
    g_crash_tail = &crash_tail;
    g_timeout_text = &timeout_text;
    // Armed before the timer exists, so a timer that fires at once still sees it armed.
    InterlockedExchange(&g_armed, 1);
    // If the timer cannot be made, there is no timeout, but crashes are still reported.
    if (!CreateTimerQueueTimer(&g_timer, nullptr, on_timeout, nullptr, timeout_ms, 0,
                               WT_EXECUTEONLYONCE)) {
        g_timer = nullptr;
    }
}

void guard_disarm()
{
    // With the counter cleared, a counted check that starts later returns at once.
    g_counter = nullptr;
    if (g_timer != nullptr) {
        // Waits for a timeout already under way, which ends the process.
        DeleteTimerQueueTimer(nullptr, g_timer, INVALID_HANDLE_VALUE);
        g_timer = nullptr;
    }
    // Disarmed only once the timer is gone, so a timeout is either fully reported or never starts.
    InterlockedExchange(&g_armed, 0);
}

void guard_arm_counted(const std::string& crash_head, const std::string& crash_middle,
                       const std::string& crash_tail, const std::string& timeout_head,
                       const std::string& timeout_tail, const volatile unsigned long* counter,
                       unsigned long timeout_ms)
{
    std::fflush(stdout);
    g_crash_head = &crash_head;
    g_crash_middle = &crash_middle;
    g_crash_tail = &crash_tail;
    g_timeout_text = &timeout_head;
    g_timeout_tail = &timeout_tail;
    g_counter_seen = *counter;
    // The counter must stay valid and be moved by the caller for as long as the guard is armed.
    g_counter = counter;
    g_counted_timeout_ms = timeout_ms;
    InterlockedExchange(&g_armed, 1);
    guard_resume();
}

// Stops the counted checks and keeps crash reporting. guard_resume starts them again from a fresh
// baseline, so the paused time is never counted against a call.
void guard_pause()
{
    if (g_timer != nullptr) {
        // Waits for a check already under way, which may end the process.
        DeleteTimerQueueTimer(nullptr, g_timer, INVALID_HANDLE_VALUE);
        g_timer = nullptr;
    }
}

void guard_resume()
{
    // Nothing to do unless a counted guard is armed. A running timer is kept, so resuming twice
    // still leaves one timer.
    if (!g_armed || g_counter == nullptr || g_timer != nullptr) {
        return;
    }
    g_counter_seen = *g_counter;
    if (!CreateTimerQueueTimer(&g_timer, nullptr, on_counted_check, nullptr, g_counted_timeout_ms,
                               g_counted_timeout_ms, WT_EXECUTEDEFAULT)) {
        g_timer = nullptr;
    }
}

const char PROCESS_MEMORY_KIND[] = N_("private bytes");

const Library_Format LIBRARY_FORMAT = LIBRARY_PE;
const char BLOCK_SIZE_KIND[] = "exact";

void block_sizes_keep(bool)
{
}

bool block_size_asked(const void* block, std::size_t& size)
{
    if (block == nullptr) {
        return false;
    }
    // Any non-null block is answered with the size GlobalSize gives.
    size = GlobalSize(const_cast<void*>(block));
    return true;
}

unsigned long long process_memory_bytes()
{
    // The commit charge of the process, its private bytes: PagefileUsage is
    // the same figure as PrivateUsage and is filled by every version.
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    // When the figure cannot be had, the answer is 0 bytes.
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return counters.PagefileUsage;
}

bool output_is_terminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void clear_terminal()
{
    // Escape sequences that move the cursor home and erase the screen.
    std::fputs("\x1b[H\x1b[2J", stdout);
}

void catch_interrupt()
{
    // A manual-reset event: after the first Ctrl+C it stays signalled, so every later
    // folder_watch_wait returns at once.
    g_interrupt_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupted()
{
    return g_interrupted != 0;
}

bool folder_watch_wait(long timeout_ms)
{
    if (interrupted()) {
        return false;
    }
    std::intptr_t notices[2] = {};
    int count = folder_watch_handles(notices);
    // At most two handles from the watch, plus the interrupt event.
    HANDLE waits[3];
    DWORD waiting = 0;
    for (int i = 0; i < count; ++i) {
        waits[waiting++] = reinterpret_cast<HANDLE>(notices[i]);
    }
    if (g_interrupt_event != nullptr) {
        waits[waiting++] = g_interrupt_event;
    }
    // A negative timeout waits until something happens.
    DWORD limit = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    if (waiting == 0) {
        // Reached only with nothing watched and catch_interrupt never called, so the sleep cannot
        // be cut short.
        Sleep(limit);
    } else {
        WaitForMultipleObjects(waiting, waits, FALSE, limit);
    }
    // A change or a timeout both answer true; only Ctrl+C answers false.
    return !interrupted();
}

Run_End run_self(const std::vector<std::string>& arguments)
{
    // Flushed so this program's output comes before the child's on a shared console.
    std::fflush(stdout);
    wchar_t self[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
    // A length equal to the buffer size means the path was cut.
    if (length == 0 || length >= sizeof self / sizeof self[0]) {
        return Run_End{RUN_NOT_STARTED, 0};
    }
    // Quoted as a command line is split again (split_command_line), in
    // UTF-16, so that an argument in any script comes back whole.
    std::string line = "\"" + utf8_of(self, static_cast<int>(length)) + "\"";
    for (const std::string& argument : arguments) {
        line += " \"";
        std::size_t slashes = 0;
        for (char byte : argument) {
            if (byte == '\\') {
                ++slashes;
                continue;
            }
            line.append(byte == '"' ? slashes * 2 + 1 : slashes, '\\');
            slashes = 0;
            line += byte;
        }
        line.append(slashes * 2, '\\');
        line += "\"";
    }
    std::wstring wide_line = wide_of(line);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Inheriting handles lets the child share this console and these standard handles.
    if (!CreateProcessW(nullptr, &wide_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return Run_End{RUN_NOT_STARTED, 0};
    }
    // Ctrl+C reaches every program on the console, the run too, and this
    // program's handler may hear it only after the run has ended: a run
    // that Ctrl+C ended is told by its exit code.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // STATUS_CONTROL_C_EXIT is the exit code of a process ended by Ctrl+C.
    if (interrupted() || code == STATUS_CONTROL_C_EXIT) {
        return Run_End{RUN_INTERRUPTED, 0};
    }
    return Run_End{RUN_EXITED, static_cast<int>(code)};
}

void set_environment(const char* name, const std::string& value)
{
    // Set in UTF-16: a program that reads it through the ANSI calls (the C
    // runtime's getenv) gets it in the ANSI code page.
    SetEnvironmentVariableW(wide_of(name).c_str(), wide_of(value).c_str());
}

namespace {

// From one code page to another through UTF-16. Empty text, or any conversion that fails, comes
// back unchanged.
std::string converted(const std::string& text, UINT from, UINT to)
{
    if (text.empty()) {
        return text;
    }
    int wide_length = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide_length <= 0) {
        return text;
    }
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], wide_length);
    int length = WideCharToMultiByte(to, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return text;
    }
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(to, 0, wide.data(), wide_length, &out[0], length, nullptr, nullptr);
    return out;
}

} // namespace

std::string path_from_local(const std::string& local)
{
    return converted(local, CP_ACP, CP_UTF8);
}

std::string path_to_local(const std::string& path)
{
    // Uses the default conversion, which may substitute characters; path_to_local_exactly refuses
    // instead.
    return converted(path, CP_UTF8, CP_ACP);
}

std::string signal_name(int signal_number)
{
    return "signal " + std::to_string(signal_number);
}



std::string library_load_error(const std::string& file)
{
    // Must be called straight after the failing call, before anything else can change the thread's
    // last error.
    return system_error_text(GetLastError(), file);
}

std::string absolute_path(const char* path)
{
    std::wstring wide = wide_of(path);
    // The first call answers the size including the terminator. The second answers the length
    // without it, so a length that is not less than size means the path changed in between.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size) {
        return path;
    }
    return utf8_of(full.c_str(), static_cast<int>(length));
}

bool path_to_local_exactly(const std::string& path, std::string& local)
{
    local.clear();
    std::wstring wide = wide_of(path);
    if (wide.empty()) {
        return true;
    }
    // No best fit: a character the code page does not have is told, never
    // written as a look-alike that names another file.
    BOOL defaulted = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, &defaulted);
    // defaulted is set when some character has no form in the ANSI code page.
    if (length <= 0 || defaulted) {
        return false;
    }
    local.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &local[0],
                        length, nullptr, &defaulted);
    return !defaulted;
}

std::vector<std::string> program_arguments(int, char**)
{
    std::vector<std::string> arguments;
    const wchar_t* line = GetCommandLineW();
    // argc and argv are ignored: the UTF-16 command line is split again, so arguments in any
    // script come through whole.
    std::u16string_view text(reinterpret_cast<const char16_t*>(line), line != nullptr ? std::wcslen(line) : 0);
    for (const std::u16string& argument : split_command_line(text)) {
        arguments.push_back(utf8_of(reinterpret_cast<const wchar_t*>(argument.data()),
                                    static_cast<int>(argument.size())));
    }
    return arguments;
}

std::string environment_path(const char* name)
{
    std::wstring wide_name = wide_of(name);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    // Zero means the variable is not set. Both that and a failed read answer an empty string.
    if (size == 0) {
        return std::string();
    }
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), &value[0], size);
    if (length == 0 || length >= size) {
        return std::string();
    }
    return utf8_of(value.c_str(), static_cast<int>(length));
}

void wait_milliseconds(unsigned long milliseconds)
{
    Sleep(milliseconds);
}

bool block_freed_in_call(const void*)
{
    // Always false on this platform.
    return false;
}
