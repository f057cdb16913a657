/*
 * Guards a checked run with signal handlers on their own stack: a fault or an alarm writes
 * prepared texts straight to standard output, and to the report file when one is set, and then
 * ends the process with _exit. check_platform_start must install the handlers first; guard_arm or
 * guard_arm_counted then store pointers to the caller's texts and start the timer, and
 * guard_disarm stops it. catch_interrupt turns Ctrl+C and similar signals into a flag and a pipe
 * byte, which folder_watch_wait and run_self look at. run_program starts another program in its
 * own process group, passes signals on to it and enforces a time limit. The rest converts text to
 * the locale's encoding and wraps files, paths and folders.
 */
#include "os_services.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// The signals check_platform_start routes to on_fault; while the guard is armed, any of them ends
// the process with exit code 3.
const int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Nonzero only between an arm call and guard_disarm; both handlers do nothing of the guard's while
// it is zero.
volatile sig_atomic_t g_armed = 0;
// Pointers to the caller's strings, not copies: the strings given to an arm call must live until
// guard_disarm, because a handler may read them at any moment.
const std::string* g_crash_head = nullptr;
const std::string* g_crash_tail = nullptr;
const std::string* g_timeout_text = nullptr;

// The counted guard: the number of the call in progress and the texts around
// it; the number seen at the last alarm.
const volatile unsigned long* g_counter = nullptr;
// Compared by on_alarm at each tick: a counter that moved since the last tick only updates this
// value, and one that did not ends the run.
unsigned long g_counter_seen = 0;
// Kept so that guard_resume can restart the repeating timer with the same period.
unsigned long g_counted_timeout_ms = 0;
const std::string* g_crash_middle = nullptr;
const std::string* g_timeout_tail = nullptr;

// Set only by on_interrupt and never cleared here, so once set every later check sees it.
volatile sig_atomic_t g_interrupted = 0;
// The interrupt also leaves a byte here, so that a wait that begins after it
// came still ends at once.
int g_interrupt_pipe[2] = {-1, -1};

// The stack the handlers run on, so that a module that overflowed its own
// stack is still reported.
alignas(16) char g_handler_stack[64 * 1024];

// The report file that the guard completes too, and its texts.
const Guard_Report* g_report = nullptr;

// False when not every byte could be written.
bool write_all(int fd, const char* bytes, std::size_t count)
{
    // write may take fewer bytes than asked, so it loops; EINTR is retried, and an error or a
    // zero-byte write gives false.
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void write_out(const char* bytes, std::size_t count)
{
    // The result is dropped: inside a handler nothing more can be done about a failed write.
    write_all(STDOUT_FILENO, bytes, count);
}

void write_out(const std::string* text)
{
    if (text != nullptr) {
        write_out(text->data(), text->size());
    }
}

// A number in decimal, with nothing that a signal handler may not use.
void write_number(unsigned long value)
{
    char digits[24];
    std::size_t at = sizeof digits;
    // Digits are filled from the end backwards, and the do-while makes 0 print as "0"; 407 gives
    // '7', '0', '4' placed right to left.
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    write_out(digits + at, sizeof digits - at);
}

// Expands to the literal itself; it only marks texts that are kept in English here.
#define N_(text) text

// Set by guard_fault_names; it takes the English name and returns the one shown to people, and it
// is called from inside the fault handler.
const char* (*g_fault_name_for_people)(const char*) = nullptr;

// The fault's name as it is, in English.
const char* english_fault_name(int signal_number)
{
    switch (signal_number) {
    case SIGSEGV: return N_("SIGSEGV (invalid memory access)");
    case SIGBUS: return N_("SIGBUS (bus error)");
    case SIGFPE: return N_("SIGFPE (arithmetic fault)");
    case SIGILL: return N_("SIGILL (illegal instruction)");
    case SIGABRT: return N_("SIGABRT (aborted)");
    default: return "signal";
    }
}

const char* fault_name(int signal_number)
{
    const char* name = english_fault_name(signal_number);
    return g_fault_name_for_people != nullptr ? g_fault_name_for_people(name) : name;
}

// The report file's content replaced by the texts, with the fault's name
// after the first list when there is a second.
void write_report(const std::vector<const std::string*>& first, const char* name,
                  const std::vector<const std::string*>* second)
{
    // A report file below 0 means none is open, and nothing is written.
    if (g_report == nullptr || g_report->file < 0) {
        return;
    }
    int fd = static_cast<int>(g_report->file);
    // Seeking to the start and truncating make the report replace whatever an earlier write left,
    // instead of adding to it.
    lseek(fd, 0, SEEK_SET);
    // A file that cannot be cut is written over from its start all the same.
    bool emptied = ftruncate(fd, 0) == 0;
    (void)emptied;
    for (const std::string* text : first) {
        write_all(fd, text->data(), text->size());
    }
    // The fault's name is written only for a crash; the timeout report passes no second list and
    // no name.
    if (second != nullptr) {
        write_all(fd, name, std::strlen(name));
        for (const std::string* text : *second) {
            write_all(fd, text->data(), text->size());
        }
    }
}

// The encoding of the locale's characters, when it is neither UTF-8 nor
// plain ASCII (the "C" locale, where UTF-8 goes out as it is): a converter
// to it, made once.
iconv_t g_to_locale = reinterpret_cast<iconv_t>(-1);
// Looked at once: after the first call, g_to_locale is returned as it is, and a converter that
// could not be made stays -1, meaning pass-through.
bool g_locale_looked_at = false;

iconv_t converter_to_locale()
{
    if (!g_locale_looked_at) {
        g_locale_looked_at = true;
        // An empty name takes LC_CTYPE from the environment without changing the process's own
        // locale.
        locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (locale != static_cast<locale_t>(0)) {
            std::string codeset = nl_langinfo_l(CODESET, locale);
            freelocale(locale);
            if (codeset != "UTF-8" && codeset != "ANSI_X3.4-1968" && !codeset.empty()) {
                // A character the locale has no form for becomes its
                // nearest form, or '?'.
                g_to_locale = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
            }
        }
    }
    return g_to_locale;
}

void write_stream(std::FILE* stream, const std::string& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

void on_fault(int signal_number)
{
    if (!g_armed) {
        // A fault of the checker's own: end as the system would.
        std::signal(signal_number, SIG_DFL);
        // With the default action restored, raise ends the process as the signal normally would;
        // SA_NODEFER lets it be delivered while this handler still runs.
        std::raise(signal_number);
        return;
    }
    // The output is head, then the call number and middle text in counted mode, then the fault's
    // name, then tail; for example "crash in call " 12 " with " name ".".
    write_out(g_crash_head);
    if (g_counter != nullptr) {
        write_number(*g_counter);
        write_out(g_crash_middle);
    }
    const char* name = fault_name(signal_number);
    write_out(name, std::strlen(name));
    write_out(g_crash_tail);
    if (g_report != nullptr) {
        // The report always gets the English name, even when people see a translated one.
        write_report(g_report->crash_head, english_fault_name(signal_number), &g_report->crash_tail);
    }
    // _exit skips stdio buffers, which is why the arm calls flush stdout beforehand.
    _exit(3);
}

void on_alarm(int)
{
    if (!g_armed) {
        return;
    }
    // In counted mode the timer repeats and the run ends only when the counter stood still for a
    // whole period: with a 1000 ms period, counter 5 at arming and 7 at the first tick, the first
    // tick just records 7, and a second tick that still sees 7 reports call 7, so one call may run
    // between one and two periods.
    if (g_counter != nullptr) {
        unsigned long now = *g_counter;
        if (now != g_counter_seen) {
            g_counter_seen = now;
            return;
        }
        write_out(g_timeout_text);
        write_number(now);
        write_out(g_timeout_tail);
        _exit(4);
    }
    write_out(g_timeout_text);
    if (g_report != nullptr) {
        write_report(g_report->timeout, nullptr, nullptr);
    }
    _exit(4);
}

void on_interrupt(int)
{
    // errno is kept because the write below may change it while the interrupted code is reading
    // it.
    int saved = errno;
    g_interrupted = 1;
    if (g_interrupt_pipe[1] >= 0) {
        char byte = 1;
        // The pipe is nonblocking, so a full pipe cannot block the handler; if the write fails,
        // the flag is still set.
        ssize_t ignored = write(g_interrupt_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void set_alarm(unsigned long milliseconds, bool repeat = false)
{
    // A zeroed timer with 0 ms stops the alarm; 2500 ms becomes 2 s and 500000 µs.
    itimerval timer = {};
    timer.it_value.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    // The interval equal to the first delay makes the alarm fire once every period.
    if (repeat) {
        timer.it_interval = timer.it_value;
    }
    setitimer(ITIMER_REAL, &timer, nullptr);
}

} // namespace

void write_for_people(std::FILE* stream, const std::string& utf8)
{
    write_stream(stream, in_people_encoding(utf8));
}

void write_for_programs(std::FILE* stream, const std::string& utf8)
{
    write_stream(stream, utf8);
}

std::string in_people_encoding(const std::string& utf8)
{
    iconv_t converter = converter_to_locale();
    // No converter, because the locale is UTF-8 or ASCII or the converter could not be made, or an
    // empty text: the input is returned unchanged.
    if (converter == reinterpret_cast<iconv_t>(-1) || utf8.empty()) {
        return utf8;
    }
    // Resets any shift state left over from an earlier conversion.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // A first guess of twice the input plus 16 bytes; grow doubles it when that is not enough.
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* to = &out[0];
    std::size_t to_left = out.size();
    // Resizing may move the buffer, so grow points to again at the same offset, keeping the bytes
    // already written.
    auto grow = [&]() {
        std::size_t used = out.size() - to_left;
        out.resize(out.size() * 2);
        to = &out[used];
        to_left = out.size() - used;
    };
    while (in_left > 0) {
        if (iconv(converter, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1)) {
            continue;
        }
        if (errno == E2BIG) {
            grow();
            continue;
        }
        // A byte that is no UTF-8 (a text that came in another encoding):
        // '?' in its place, and the rest goes on.
        if (to_left == 0) {
            // Any other error, such as an invalid byte or a sequence cut off at the end, replaces
            // one input byte with '?', so each byte of a broken sequence becomes its own '?'.
            grow();
        }
        *to++ = '?';
        --to_left;
        ++in;
        --in_left;
    }
    // An encoding with shift states ends in its initial one.
    while (iconv(converter, nullptr, nullptr, &to, &to_left) == static_cast<std::size_t>(-1) && errno == E2BIG) {
        grow();
    }
    // Cuts the unused tail of the buffer.
    out.resize(out.size() - to_left);
    return out;
}

std::string system_locale_name()
{
    return "C";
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
    // O_CLOEXEC keeps started programs from inheriting the report file; on failure -1 is returned
    // and error holds the system's text.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
    }
    return fd;
}

bool write_report_file(std::intptr_t file, const std::string& bytes)
{
    int fd = static_cast<int>(file);
    // Replaces the whole content, and gives false when seeking, truncating or any write fails.
    return fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 && ftruncate(fd, 0) == 0 &&
           write_all(fd, bytes.data(), bytes.size());
}

void close_report_file(std::intptr_t file)
{
    if (file >= 0) {
        close(static_cast<int>(file));
    }
}

void check_platform_start()
{
    stack_t stack = {};
    stack.ss_sp = g_handler_stack;
    stack.ss_size = sizeof g_handler_stack;
    // Registers the alternate stack that handlers using SA_ONSTACK run on.
    sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_handler = on_fault;
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal_number : FAULT_SIGNALS) {
        sigaction(signal_number, &action, nullptr);
    }
    action.sa_handler = on_alarm;
    action.sa_flags = SA_ONSTACK;
    sigaction(SIGALRM, &action, nullptr);
}

void guard_arm(const std::string& crash_head, const std::string& crash_tail,
               const std::string& timeout_text, unsigned long timeout_ms)
{
    // Output still buffered is written now, so it comes before what a handler writes straight to
    // the descriptor and is not lost to _exit.
    std::fflush(stdout);
    g_crash_head = &crash_head;
    g_crash_tail = &crash_tail;
    g_timeout_text = &timeout_text;
    // Set after the text pointers, so a handler that sees the guard armed also finds its texts.
    g_armed = 1;
    set_alarm(timeout_ms);
}

void guard_disarm()
{
    // The timer stops before the flag is cleared, and the counter is cleared so that a later
    // guard_arm works uncounted.
    set_alarm(0);
    g_armed = 0;
    g_counter = nullptr;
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
    // Read before the counter pointer and the timer are set, so the first tick compares with the
    // value at arming.
    g_counter_seen = *counter;
    g_counter = counter;
    g_counted_timeout_ms = timeout_ms;
    g_armed = 1;
    set_alarm(timeout_ms, true);
}

void guard_pause()
{
    // Stops only the timer: the guard stays armed, and faults are still reported.
    set_alarm(0);
}

void guard_resume()
{
    // Only a counted guard is restarted, and the counter is read again so that the paused time
    // does not count; an uncounted guard stays without a timer after a pause.
    if (g_armed && g_counter != nullptr) {
        g_counter_seen = *g_counter;
        set_alarm(g_counted_timeout_ms, true);
    }
}

const char PROCESS_MEMORY_KIND[] = N_("resident");

const Library_Format LIBRARY_FORMAT = LIBRARY_ELF;


unsigned long long process_memory_bytes()
{
    // The second field of statm: resident pages.
    int file = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    char text[128];
    ssize_t count = read(file, text, sizeof text - 1);
    close(file);
    if (count <= 0) {
        return 0;
    }
    text[count] = '\0';
    const char* field = std::strchr(text, ' ');
    if (field == nullptr) {
        return 0;
    }
    // For "1234 567 …" the field starts after the first space and strtoull stops at the next one,
    // giving 567 pages times the page size; any failure gives 0.
    return std::strtoull(field + 1, nullptr, 10) * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

bool output_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

void clear_terminal()
{
    // ANSI sequences: move the cursor home, then clear the screen.
    std::fputs("\x1b[H\x1b[2J", stdout);
}

void catch_interrupt()
{
    // The pipe is made once; if that fails, both ends stay -1, and poll ignores a negative
    // descriptor, so only the flag is left.
    if (g_interrupt_pipe[0] < 0 && pipe2(g_interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_interrupt_pipe[0] = g_interrupt_pipe[1] = -1;
    }
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: a wait ends at once
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal_number, &action, nullptr);
    }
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
    std::intptr_t handles[2] = {-1, -1};
    // Only the first watch handle is polled, and only when the count is positive; otherwise just
    // the interrupt pipe is polled.
    int count = folder_watch_handles(handles);
    pollfd waiting[2] = {{g_interrupt_pipe[0], POLLIN, 0}, {static_cast<int>(handles[0]), POLLIN, 0}};
    int ready = poll(waiting, count > 0 ? 2 : 1, static_cast<int>(timeout_ms));
    // A timeout also gives true; false comes only from an interrupt or from a poll broken by a
    // signal.
    return !(ready < 0 && errno == EINTR) && !interrupted();
}

Run_End run_self(const std::vector<std::string>& arguments)
{
    std::fflush(stdout);
    std::vector<char*> argv;
    // The child runs this same executable again through /proc/self/exe, which is also its argv[0].
    std::string self = "/proc/self/exe";
    argv.push_back(&self[0]);
    // Copied because execv takes non-const char pointers into the strings.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) {
        return Run_End{RUN_NOT_STARTED, 0};
    }
    if (child == 0) {
        // The run is an ordinary one: Ctrl+C ends it as it ends any program.
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(signal_number, SIG_DFL);
        }
        execv(self.c_str(), argv.data());
        // Reached only when execv failed; the parent reads 127 as not started, so a run that
        // itself exits with 127 is reported the same way.
        _exit(127);
    }
    int status = 0;
    bool passed_on = false;
    for (;;) {
        // SIGINT is passed on only once, however many interrupts come.
        if (interrupted() && !passed_on) {
            // A terminal's Ctrl+C reaches the run too; a signal sent to this
            // process alone does not.
            kill(child, SIGINT);
            passed_on = true;
        }
        // Handlers set by catch_interrupt do not restart calls, so an interrupt breaks this wait
        // with EINTR and the loop passes it on.
        if (waitpid(child, &status, 0) >= 0) {
            break;
        }
        if (errno != EINTR) {
            return Run_End{RUN_NOT_STARTED, 0};
        }
    }
    // An interrupt seen here counts as an interrupted run whatever the child's own status is.
    if (interrupted() || (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)) {
        return Run_End{RUN_INTERRUPTED, 0};
    }
    if (WIFSIGNALED(status)) {
        return Run_End{RUN_SIGNALLED, WTERMSIG(status)};
    }
    if (WEXITSTATUS(status) == 127) {
        return Run_End{RUN_NOT_STARTED, 0};
    }
    return Run_End{RUN_EXITED, WEXITSTATUS(status)};
}

void set_environment(const char* name, const std::string& value)
{
    setenv(name, value.c_str(), 1);
}

std::string path_from_local(const std::string& local)
{
    return local;
}

std::string path_to_local(const std::string& path)
{
    return path;
}

bool path_to_local_exactly(const std::string& path, std::string& local)
{
    local = path;
    return true;
}

std::vector<std::string> program_arguments(int argc, char** argv)
{
    // argv[0] is left out; an argc of 0 gives an empty list.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

std::string environment_path(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool read_file(const std::string& path, std::string& bytes)
{
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char piece[64 * 1024];
    std::size_t read = 0;
    while ((read = std::fread(piece, 1, sizeof piece, file)) > 0) {
        bytes.append(piece, read);
    }
    // ferror tells a read error apart from a normal end of file.
    bool whole = !std::ferror(file);
    std::fclose(file);
    return whole;
}

void remove_file(const std::string& path)
{
    std::remove(path.c_str());
}

std::string signal_name(int signal_number)
{
    // Both are glibc calls; the abbreviation comes without "SIG", so SIGTERM gives "SIGTERM ("
    // followed by its description, and an unknown number gives "signal " and the number.
    const char* abbreviation = sigabbrev_np(signal_number);
    const char* description = sigdescr_np(signal_number);
    std::string name = abbreviation != nullptr ? std::string("SIG") + abbreviation
                                               : "signal " + std::to_string(signal_number);
    return description != nullptr ? name + " (" + description + ")" : name;
}

std::string library_load_error(const std::string&)
{
    // dlerror returns the last error once and clears it, so a second call gives the fallback text.
    const char* reason = dlerror();
    return reason != nullptr ? reason : "the library could not be loaded";
}

std::string absolute_path(const char* path)
{
    // As named: made absolute against the working folder, with "." and ".."
    // taken away by name, and no link followed, so that a module named
    // through a link keeps the folder of the link.
    std::string whole = path;
    // With working folder /home/u, "../a/./b" becomes "/home/u/../a/./b"; ".." drops "u", "." is
    // skipped, and the result is "/home/a/b". A ".." at the root is dropped.
    if (whole.empty() || whole[0] != '/') {
        char directory[4096];
        if (getcwd(directory, sizeof directory) == nullptr) {
            return path;
        }
        whole = std::string(directory) + "/" + whole;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The "<=" lets the part after the last slash be read; empty parts from "//" or a trailing
    // slash are skipped.
    while (start <= whole.size()) {
        std::size_t slash = whole.find('/', start);
        std::string part = whole.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    std::string result;
    for (const std::string& part : parts) {
        result += "/" + part;
    }
    return result.empty() ? "/" : result;
}

void wait_milliseconds(unsigned long milliseconds)
{
    timespec rest = {static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>((milliseconds % 1000) * 1000000)};
    // nanosleep leaves the remaining time in rest, so a sleep broken by a signal goes on with only
    // what is left.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}


std::string find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // An empty name, or one with a slash in it, is not searched for.
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos) {
        return std::string();
    }
    std::string folders = path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        std::string folder = folders.substr(start, end - start);
        // An empty PATH entry means the working folder: "/bin::/usr/bin" tries "/bin/x", "./x",
        // then "/usr/bin/x".
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        // The first candidate that access finds executable and that is_folder_not_link rejects is
        // returned.
        if (access(candidate.c_str(), X_OK) == 0 && !is_folder_not_link(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

namespace {

// The order here matches earlier[n] in run_program, which saves and restores each signal's
// handler.
const int PASSED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Caught, not ignored, while they are blocked: a signal ignored is lost,
// and a shell starts a program in the background with Ctrl+C ignored.
void on_passed_signal(int) {}

} // namespace

Program_End run_program(const std::string& program, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, void (*on_signal)(long pid, int signal),
                        bool quiet, long limit_ms)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<std::string> strings;
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : strings) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);

    // The signals wait, blocked, until the loop below takes them one by one:
    // none is lost between two looks, and none is handled inside a handler.
    sigset_t waited;
    sigemptyset(&waited);
    for (int signal_number : PASSED_SIGNALS) {
        sigaddset(&waited, signal_number);
    }
    // SIGCHLD is blocked and waited for too, so the child's end wakes the wait below.
    sigaddset(&waited, SIGCHLD);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &waited, &before);
    struct sigaction caught = {};
    caught.sa_handler = on_passed_signal;
    sigemptyset(&caught.sa_mask);
    struct sigaction earlier[3];
    for (int n = 0; n < 3; ++n) {
        sigaction(PASSED_SIGNALS[n], &caught, &earlier[n]);
    }
    auto restore = [&]() {
        for (int n = 0; n < 3; ++n) {
            sigaction(PASSED_SIGNALS[n], &earlier[n], nullptr);
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
    };

    pid_t child = fork();
    if (child < 0) {
        restore();
        return Program_End{Run_End{RUN_NOT_STARTED, 0}, 0, false};
    }
    if (child == 0) {
        // The child leads its own process group, so kill(-child) reaches its descendants as well;
        // the parent also calls setpgid, and whichever runs first makes the group exist in time.
        setpgid(0, 0);
        // It does not outlive this process, however this one ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (const std::string& variable : environment) {
            std::size_t equals = variable.find('=');
            // Each entry is split at its first '=', so the value may itself contain '='.
            setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
        }
        if (quiet) {
            int nowhere = open("/dev/null", O_WRONLY);
            if (nowhere >= 0) {
                dup2(nowhere, STDOUT_FILENO);
                dup2(nowhere, STDERR_FILENO);
            }
        }
        for (int signal_number : PASSED_SIGNALS) {
            std::signal(signal_number, SIG_DFL);
        }
        // The program starts with the mask this process had before, and with default handlers for
        // the passed signals.
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    setpgid(child, child);

    int first_signal = 0;
    bool timed_out = false;
    // A deadline of 0 means no time limit.
    const unsigned long long deadline = limit_ms > 0 ? monotonic_ms() + static_cast<unsigned long long>(limit_ms) : 0;
    int status = 0;
    for (;;) {
        // WNOHANG only checks; the waiting is done by the signal waits below, and a SIGCHLD brings
        // the loop back here to reap the child.
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            restore();
            return Program_End{Run_End{RUN_NOT_STARTED, 0}, first_signal, timed_out};
        }
        siginfo_t info;
        int signal_number = 0;
        if (deadline == 0) {
            signal_number = sigwaitinfo(&waited, &info);
        } else {
            unsigned long long now = monotonic_ms();
            // Once the deadline has passed, the whole group is killed a single time, and the loop
            // then waits without a limit for SIGCHLD.
            if (now >= deadline) {
                if (!timed_out) {
                    kill(-child, SIGKILL);
                    timed_out = true;
                }
                signal_number = sigwaitinfo(&waited, &info);
            } else {
                unsigned long long left = deadline - now;
                // 2350 ms left becomes 2 s and 350000000 ns.
                timespec wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
                signal_number = sigtimedwait(&waited, &info, &wait);
            }
        }
        // A wait that timed out or failed, or a SIGCHLD, just goes back to waitpid.
        if (signal_number < 0 || signal_number == SIGCHLD) {
            continue;
        }
        // The first passed signal is recorded, and on_signal is called for each one.
        if (first_signal == 0) {
            first_signal = signal_number;
        }
        if (on_signal != nullptr) {
            on_signal(child, signal_number);
        }
    }
    restore();
    if (WIFSIGNALED(status)) {
        return Program_End{Run_End{RUN_SIGNALLED, WTERMSIG(status)}, first_signal, timed_out};
    }
    // 127 comes from a failed execv in the child, so a program that itself exits with 127 is also
    // reported as not started.
    if (WEXITSTATUS(status) == 127) {
        return Program_End{Run_End{RUN_NOT_STARTED, 0}, first_signal, timed_out};
    }
    return Program_End{Run_End{RUN_EXITED, WEXITSTATUS(status)}, first_signal, timed_out};
}

void send_signal(long pid, int signal_number)
{
    kill(static_cast<pid_t>(pid), signal_number);
}

void end_by_signal(int signal_number)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // The default action is restored and the signal unblocked, since run_program may have left it
    // blocked; _exit with 128 plus the number is used only if raise returns.
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

std::string make_moment_folder(const char* prefix)
{
    // The first of them where a folder can be made.
    const char* bases[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
        // Unset or relative bases are skipped.
        if (base == nullptr || base[0] != '/') {
            continue;
        }
        std::string pattern = std::string(base) + "/" + prefix + "XXXXXX";
        // mkdtemp replaces the XXXXXX, creates the folder with mode 0700, and writes the name into
        // pattern.
        if (mkdtemp(&pattern[0]) != nullptr) {
            return pattern;
        }
    }
    return std::string();
}

std::string own_executable_path()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // Empty when the path cannot be read or does not fit in PATH_MAX.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        return std::string();
    }
    return std::string(path, static_cast<std::size_t>(length));
}

std::string user_data_folder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME is used; otherwise HOME/.local/share, or empty.
    if (data != nullptr && data[0] == '/') {
        return data;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/share";
    }
    return std::string();
}

bool make_folders(const std::string& path)
{
    // "/a/b/c" makes "/a", then "/a/b", then the whole path; errors such as existing folders are
    // ignored, and the final stat alone decides the result.
    for (std::size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1)) {
        mkdir(path.substr(0, cut).c_str(), 0700);
    }
    mkdir(path.c_str(), 0700);
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int lock_file(const std::string& path)
{
    int lock = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        return -1;
    }
    // The exclusive lock lasts while the descriptor stays open; EINTR is retried, and any other
    // error closes the file and gives -1.
    while (flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(lock);
            return -1;
        }
    }
    return lock;
}

void unlock_file(int lock)
{
    if (lock >= 0) {
        // Closing the descriptor releases the flock lock.
        close(lock);
    }
}

bool write_file(const std::string& path, const std::string& bytes)
{
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(file, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            close(file);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    // The result of close is checked because a write error can first appear there.
    return close(file) == 0;
}
