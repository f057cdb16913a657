// What the system offers beyond the program's own header, to the checker,
// the GTK window and the watch: a guard around each call into the module
// against faults and hangs, the reason a library did not load, absolute
// paths, waiting, Shift_JIS read as UTF-8, the process's memory, watching a
// folder, private copies of files, interrupts and running this program
// again. One implementation for Windows, one for POSIX.
//
// Paths. On POSIX a path is its bytes, as the system takes them. On Windows
// every std::string path that crosses this header is UTF-8, and each
// function turns it into UTF-16 for the system's wide calls, so that a file
// named in any script (Japanese names on a Western Windows, accents on a
// Japanese one) is read from the command line, loaded, watched, listed,
// opened and copied. One kind of text stays in the ANSI code page, the
// "local" form: what a module expects (the folder handed to its load), and
// what the C runtime hands over in that code page (getenv). path_from_local
// and path_to_local convert between the two, and path_to_local_exactly tells
// whether the code page can name a path at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Once at start: the fault handlers, and on Windows binary standard output
// and no system error boxes.
void check_platform_start();

// Text for people, given in UTF-8, written to stdout or stderr: to a Windows
// console as Unicode (it shows right whatever the console's code page),
// elsewhere on Windows as UTF-8; on POSIX in the locale's encoding (UTF-8
// where the locale names none; a character it has no form for becomes its
// nearest, or '?').
void write_for_people(std::FILE* stream, const std::string& utf8);
// Text for programs (the JSON report): UTF-8 whatever the locale, and to a
// Windows console as Unicode.
void write_for_programs(std::FILE* stream, const std::string& utf8);
// The text as write_for_people writes it, for texts written later from
// where nothing may be converted (the guard's): on POSIX in the locale's
// encoding, on Windows unchanged.
std::string in_people_encoding(const std::string& utf8);

// The system's own locale name where the environment names none: "C" on
// POSIX (the environment is the system's choice there); on Windows "ja" or
// "en" from the user's interface language.
std::string system_locale_name();

// Arms the guard for one call into the module. Should the call fault,
// crash_head, the fault's name and crash_tail are written to standard
// output and the process ends with exit code 3; should it not return within
// timeout_ms, timeout_text is written and the process ends with exit code 4.
// Standard output is flushed first, so nothing written before is lost. The
// texts must stay unchanged until the guard is disarmed.
void guard_arm(const std::string& crash_head, const std::string& crash_tail,
               const std::string& timeout_text, unsigned long timeout_ms);
void guard_disarm();
// The names of faults in crash texts ("SIGSEGV (invalid memory access)")
// as the function gives them (a translation); as they are when null.
void guard_fault_names(const char* (*name_for_people)(const char*));

// A report file that the guard writes whole too, should the call fault or
// hang (the JUnit report): the file's content is replaced by the texts of
// crash_head, the fault's name as it is (never translated: the file is read
// by programs) and the texts of crash_tail, or by the texts of timeout. Each
// is a list of texts written one after the other, so that a long text that
// they share is not copied for every call. The report and its texts must
// stay unchanged until the guard is disarmed; null, or a file of -1: none.
struct Guard_Report {
    std::intptr_t file;
    std::vector<const std::string*> crash_head;
    std::vector<const std::string*> crash_tail;
    std::vector<const std::string*> timeout;
};
void guard_report(const Guard_Report* report);

// A report file written whole, and anew each time: made, or emptied, for
// writing (-1, with the system's reason in error, when that cannot be done);
// its content replaced by bytes (false when not all of them were written);
// closed.
std::intptr_t open_report_file(const std::string& path, std::string& error);
bool write_report_file(std::intptr_t file, const std::string& bytes);
void close_report_file(std::intptr_t file);

// The format of the libraries this program loads: ELF shared objects on
// POSIX, PE DLLs on Windows.
enum Library_Format { LIBRARY_ELF, LIBRARY_PE };
extern const Library_Format LIBRARY_FORMAT;

// The system's reason, on one line, why the last library load failed. Must
// be asked right after the failure. file is what the loader was handed:
// where the system's text names the file, it names this one.
std::string library_load_error(const std::string& file);

// The path made absolute in the platform's form, as the user named it: a
// link in it is not followed. The path itself when that cannot be had.
std::string absolute_path(const char* path);

// A path in the local form as the paths of this header are, and back (on
// POSIX both give the bytes unchanged). A character that the ANSI code page
// has no form for cannot reach the local form: path_to_local writes the
// code page's stand-in for it, path_to_local_exactly answers false.
std::string path_from_local(const std::string& local);
std::string path_to_local(const std::string& path);
bool path_to_local_exactly(const std::string& path, std::string& local);

// The program's arguments, its own name not among them, as paths of this
// header: on Windows read from the command line in UTF-16 (split as
// split_command_line splits it), so that a file named in any script comes
// whole; on POSIX argv as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

// The arguments of a Windows command line, the program's name not among
// them, split as Windows programs split it: blanks (spaces, tabs) between
// arguments; inside "..." blanks belong to the argument and "" is one
// quote; backslashes before a quote are halved and an odd one left over
// makes the quote a character; other backslashes stay as they are. The
// program's name ends at the first blank, or at its closing quote.
std::vector<std::u16string> split_command_line(std::u16string_view line);

// A variable of this process's environment as a path of this header (as
// set_environment sets it); empty when it is not set.
std::string environment_path(const char* name);

// The whole file's bytes (false when it cannot be read); a file removed.
bool read_file(const std::string& path, std::string& bytes);
void remove_file(const std::string& path);

void wait_milliseconds(unsigned long milliseconds);

// The memory the process holds, in bytes: the resident set on Linux, the
// private bytes on Windows; PROCESS_MEMORY_KIND names it for reports.
unsigned long long process_memory_bytes();
extern const char PROCESS_MEMORY_KIND[];

// What the size of an answer block is: "exact" where the size the module
// asked for is known (Windows keeps it; the native checker notes it as the
// module allocates), "usable" where it is the allocator's usable size, which
// can be larger.
extern const char BLOCK_SIZE_KIND[];

// From now on (on), the size asked for of each block made is noted, and what
// was noted before is forgotten; off stops it.
void block_sizes_keep(bool on);
// The size the module asked for when it made the block, where it is known;
// false where it is not (a block made before the noting began).
bool block_size_asked(const void* block, std::size_t& size);
// Whether the module freed the block during the call (a block made before
// it, such as the request's): where the allocator is the checker's own, it
// knows; elsewhere, false.
bool block_freed_in_call(const void* block);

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

// Watching a folder and every folder under it. folder_watch_start starts it
// (false, with the reason, when it cannot). folder_watch_take takes the
// notices that have come, without waiting: the names of the files changed
// (relative to the folder) are added to names, once each. When the folder
// itself goes (removed, or renamed away), it answers FOLDER_GONE once and
// waits for a folder of that name to come again; then FOLDER_BACK, and the
// new folder is watched. folder_watch_handles gives what a main loop waits
// on for notices (at most two; each may change after a take): a file
// descriptor on POSIX, event and notice handles on Windows.
// folder_watch_wait waits for notices for at most timeout_ms (-1: no limit);
// false when an interrupt came (after catch_interrupt).
enum Folder_Event { FOLDER_QUIET, FOLDER_CHANGED, FOLDER_GONE, FOLDER_BACK };
// Whether a change's notice can come after the write that caused it has
// returned (Windows delivers them on its own time); inotify queues it within
// the write itself.
extern const bool NOTICES_COME_LATE;
bool folder_watch_start(const std::string& dir, std::string& error);
Folder_Event folder_watch_take(std::vector<std::string>& names);
// Whether a file of the watched folder (named as folder_watch_take names
// it) is still being written: written to and not closed since where the
// system tells (Linux), held open by a writer (Windows); and written in the
// last WRITER_IDLE_MS, so that a writer that keeps a file open without
// writing to it holds nothing up for good.
const unsigned long WRITER_IDLE_MS = 2000;
bool folder_watch_still_written(const std::string& name);
// Whether this process itself holds the file open for writing (its own
// standard output sent into the folder, a module's log): its changes are
// nobody else's. Where the system cannot tell (Windows), false.
bool open_for_writing_here(const std::string& path);
// Every file and folder under the folder, named relative to it ('/' between
// folders), a link not followed, each folder once; on POSIX the private
// folders of this program (below) are left out, as the watch leaves them out.
void list_tree(const std::string& dir, std::vector<std::string>& names);
// Whether some folders under the folder are not watched (the system's limit
// on watches was reached, or the tree has more folders than a walk takes):
// changes there are not seen.
bool folder_watch_incomplete();
int folder_watch_handles(std::intptr_t handles[2]);
bool folder_watch_wait(long timeout_ms);
void folder_watch_stop();

// The wall clock, as file write times count it, in nanoseconds since 1970;
// a file's last write time on that clock (false when it is not there); a
// clock for waits, in milliseconds.
long long wall_clock_ns();
bool file_write_time_ns(const std::string& path, long long& ns);
unsigned long long monotonic_ms();

// A new folder of this process's own among the temporary files (the
// folders that runs which were killed left there are removed first: only
// folders that are provably this program's and provably abandoned, never
// anything else); a folder made (or already there); a file copied whole; a
// folder removed with everything in it.
bool make_private_folder(std::string& path);
// Beside a copy of a library: a link to every other file and folder of the
// library's own folder, so that what the library finds beside itself (a
// helper library found through $ORIGIN, its data) is found beside the copy.
// Windows finds a library's helpers beside the program, not beside the
// library: nothing is linked there.
bool link_folder_entries(const std::string& from, const std::string& to, const std::string& except);
bool make_folder(const std::string& path);
bool copy_file(const std::string& from, const std::string& to);
void remove_tree(const std::string& path);

// What this user's runs of the program tell each other (the watch's record
// of when each one's module may be running): a folder of the user's own
// that they share, made when missing; false when there is none to be had.
bool shared_state_folder(std::string& path);
// The folder's path as every process names it, whatever path was given: its
// links followed, and on Windows in its long form and in capitals (the
// system does not tell names apart by case). The path itself when that
// cannot be had.
std::string real_folder_path(const std::string& dir);
// The names in a folder (not those under it); this process's number.
// A file kept open for adding to its end, each time in one write (made when
// missing; -1 when it cannot be opened); closed. While it is open, others
// see that its writer lives (file_writer_gone).
std::intptr_t open_for_appending(const std::string& path);
bool append_to_open(std::intptr_t file, const std::string& bytes);
void close_appending(std::intptr_t file);
// Whether no process holds the file open with open_for_appending (its
// writer has ended, or has closed it).
bool file_writer_gone(const std::string& path);
// The file put in the place of another, in one step (readers see the one
// or the other whole).
bool replace_file(const std::string& from, const std::string& to);
// The wall clock as the file system reads it for the write times it keeps
// (on Linux the coarse clock, which a write time never lies before), and
// how far a write time can still lie before the wall clock at the write.
long long write_clock_ns();
extern const long long WRITE_TIME_LAG_NS;
// Whether the library is still in this process (after its release: a
// library that something keeps mapped, whose end comes with the process's).
bool library_still_loaded(const std::string& file);
// Whether the path is a folder itself, not a link to one.
bool is_folder_not_link(const std::string& path);
void list_folder(const std::string& dir, std::vector<std::string>& names);
unsigned long this_process_id();

// From now on Ctrl+C (and on POSIX SIGTERM and SIGHUP) only sets a flag that
// folder_watch_wait and run_self see; interrupted() tells whether it came.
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

#ifndef _WIN32
// ---- running another program (Wine, for a Windows module) ------------------

// The program of that name on PATH, or empty when there is none.
std::string find_on_path(const std::string& name);

// How run_program's program ended, and the first termination signal this
// process received meanwhile (0 when none came).
struct Program_End {
    Run_End end;
    int first_signal;
    bool timed_out; // it ran past its time limit and was ended
};

// Runs the program with the arguments (the program name not among them)
// and the environment's variables added ("NAME=value"), its standard
// streams shared, in a process group of its own, so that a terminal's
// Ctrl+C reaches this process alone; and waits for it. Each termination
// signal (SIGINT, SIGTERM, SIGHUP) that comes meanwhile is handed to
// on_signal with the program's process id, in the ordinary flow of the
// program, never inside a signal handler. With quiet, its output goes
// nowhere. With a time limit (milliseconds; 0: none) its process group is
// killed once it has run that long.
Program_End run_program(const std::string& program, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, void (*on_signal)(long pid, int signal),
                        bool quiet = false, long limit_ms = 0);

// Sends the signal to the process.
void send_signal(long pid, int signal_number);

// Ends this process as the signal ends a process that does not catch it.
[[noreturn]] void end_by_signal(int signal_number);

// A new, empty folder of this user's for a moment's use (in the runtime
// folder, else the temporary one), or empty when none can be made.
std::string make_moment_folder(const char* prefix);

// Writes the file whole (made or replaced); false when it cannot.
bool write_file(const std::string& path, const std::string& bytes);

// The running program's own file, its links followed; empty when unknown.
std::string own_executable_path();

// The user's folder for programs' data ($XDG_DATA_HOME, else
// ~/.local/share); empty when neither is known.
std::string user_data_folder();

// Makes the folder and those above it that are missing; false when it is
// not there afterwards.
bool make_folders(const std::string& path);

// Holds an exclusive lock on the file (made when missing) until
// unlock_file; -1 when it cannot be had.
int lock_file(const std::string& path);
void unlock_file(int lock);
#endif

// Sets a variable of this process's environment, which the programs it
// starts inherit. On Windows the value is UTF-8 (a path as this header's
// are); a program that reads it with getenv gets it in the local form.
void set_environment(const char* name, const std::string& value);

// The signal's name for people ("SIGABRT").
std::string signal_name(int signal_number);
