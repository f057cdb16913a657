// What the checker needs of the system beyond the program's own header: a
// guard around each call into the module against faults and hangs, the
// reason a library did not load, absolute paths, waiting, and Shift_JIS read
// as UTF-8. One implementation for Windows, one for POSIX.
#pragma once

#include <string>
#include <vector>

// Once at start: the fault handlers, and on Windows binary standard output,
// UTF-8 on the console and no system error boxes.
void check_platform_start();

// Arms the guard for one call into the module. Should the call fault,
// crash_head, the fault's name and crash_tail are written to standard
// output and the process ends with exit code 3; should it not return within
// timeout_ms, timeout_text is written and the process ends with exit code 4.
// Standard output is flushed first, so nothing written before is lost. The
// texts must stay unchanged until the guard is disarmed.
void guard_arm(const std::string& crash_head, const std::string& crash_tail,
               const std::string& timeout_text, unsigned long timeout_ms);
void guard_disarm();

// The system's reason, on one line, why the last library load failed. Must
// be asked right after the failure.
std::string library_load_error();

// The path made absolute in the platform's form; the path itself when that
// cannot be had.
std::string absolute_path(const char* path);

void wait_milliseconds(unsigned long milliseconds);

// Shift_JIS bytes (the Windows code page 932) as UTF-8; false when some
// character has no Unicode form.
bool shift_jis_to_utf8(const std::string& bytes, std::string& out);

// The memory the process holds, in bytes: the resident set on Linux, the
// private bytes on Windows; PROCESS_MEMORY_KIND names it for reports.
unsigned long long process_memory_bytes();
extern const char PROCESS_MEMORY_KIND[];

// What the size of an answer block is: "exact" where the system keeps the
// size the module asked for (Windows), "usable" where it is the allocator's
// usable size, which can be larger (POSIX: the module's malloc).
extern const char BLOCK_SIZE_KIND[];

// True when standard output is a terminal.
bool output_is_terminal();
// Clears a terminal's screen (only called when output is one).
void clear_terminal();

// The guard for a long run of calls of one kind, armed once: before each
// call the caller stores the call's number in *counter. A fault writes
// crash_head, the number, crash_middle, the fault's name and crash_tail and
// ends the process with exit code 3; a number that has not changed for
// timeout_ms (checked every timeout_ms, so within twice that) writes
// timeout_head, the number and timeout_tail and ends it with exit code 4.
// guard_disarm ends it. Between calls, where the caller waits on purpose,
// guard_pause stops the clock and guard_resume starts it again, so that only
// the time inside a call counts toward its timeout.
void guard_arm_counted(const std::string& crash_head, const std::string& crash_middle,
                       const std::string& crash_tail, const std::string& timeout_head,
                       const std::string& timeout_tail, const volatile unsigned long* counter,
                       unsigned long timeout_ms);
void guard_pause();
void guard_resume();

// Watching a directory for changes to its files. watch_directory starts it
// (false, with the reason, when it cannot). watch_next waits for a change,
// then until the directory has been quiet for quiet_ms, and gives the names
// of the files that changed; false when the wait was interrupted (Ctrl+C).
// watch_forget drops the changes seen so far.
bool watch_directory(const std::string& dir, std::string& error);
bool watch_next(unsigned long quiet_ms, std::vector<std::string>& changed);
void watch_forget();

// From now on Ctrl+C (and on POSIX SIGTERM and SIGHUP) only sets a flag that
// watch_next and run_self see; interrupted() tells whether it came.
void catch_interrupt();
bool interrupted();

// How a run of this program by run_self ended.
enum Run_End_Kind {
    RUN_EXITED,      // it ended by itself: code is its exit code
    RUN_SIGNALLED,   // a signal ended it: code is the signal's number
    RUN_INTERRUPTED, // Ctrl+C (or a termination signal) ended it
    RUN_NOT_STARTED
};

struct Run_End {
    Run_End_Kind kind;
    int code;
};

// Runs this program again with the arguments (the program name not among
// them), its standard streams shared, and waits for it. An interrupt that
// comes meanwhile is passed on to it.
Run_End run_self(const std::vector<std::string>& arguments);

// The signal's name for people ("SIGABRT").
std::string signal_name(int signal_number);
