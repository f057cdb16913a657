// The program's watch (opt-in): the module is loaded anew, from a fresh
// copy, once its folder has been quiet for a while after the author changed
// something there; what the module writes into its folder while it is called
// never starts a reload. The windows and the checker wake it when the
// folder's notices come; nothing of it polls.
#pragma once

#include "activity_record.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// A burst of changes gives one reload once the folder is this quiet.
const unsigned long WATCH_QUIET_MS = 300;

struct Module_Watch {
    bool on;
    // The module's own file, and its folder: handed to load and watched.
    std::string module_file;
    std::string dir;
    // The folder of this run's private copies, one folder a load, and the
    // copy loaded now; the file handed to load last (the copy, or the module
    // file itself when no copy could be made).
    std::string private_dir;
    unsigned long loads;
    std::string copy_dir;
    std::string loaded_file;
    // The module is being called now; this process's calls of the last
    // seconds; whether this process has held the module.
    bool in_call;
    long long call_began;
    std::vector<Call_Span> calls;
    bool held;
    // An author's change waits for the quiet time: since when, and what.
    bool pending;
    unsigned long long last_change_ms;
    std::vector<std::string> changed;
    // What the author changed since the module was last loaded: nothing is
    // loaded until each of these is whole.
    std::vector<std::string> since_load;
    // The files and folders there as last seen (relative names): a file that
    // came and went between two looks changed nothing.
    // With each, its write time then: when notices are lost, what differs
    // from it is what changed.
    std::map<std::string, long long> present;
    // A file is not whole yet: what, and whether the user has been told.
    std::string waiting;
    bool waiting_told;
    // The folder has gone and not come back yet.
    bool gone;
    // Files whose changes start nothing (the checker's own report), by
    // their real paths.
    std::vector<std::string> ignored;

    Module_Watch();
};

extern Module_Watch g_module_watch;

// Whose change a notice tells of: nobody's (a file that came and went
// between two looks), the module's own, or the author's.
enum Notice_Owner { NOTICE_NONE, NOTICE_MODULE, NOTICE_AUTHOR };

struct Notice_Facts {
    bool taken_in_call;  // taken while the module was being called
    bool ours;           // this process holds the file open for writing
    bool exists;         // the file is there now, written at write_time
    long long write_time;
    bool was_there;      // the file was there when last seen
    // For a file that is gone: its folder's write time, the time of the
    // last file made, removed or renamed in it.
    bool has_folder_time;
    long long folder_write_time;
};

// A notice taken during a call is the module's, and so is one about a file
// that this process holds open for writing. A file written inside a span of
// any run that holds the module (this one's calls, another's calls, a run's
// end) is the module's, and so is a file that was there and is gone, when
// its folder last changed inside such a span: notices can come after their
// call has ended (Windows delivers them on its own time, and another
// process's calls are never this one's). A file that was not there and is
// gone again changed nothing: a temporary file renamed into place, a lock
// file made and removed.
Notice_Owner notice_owner(const Notice_Facts& notice, const std::vector<Call_Span>& spans);

// Starts the watch of the module's folder; false, with the reason, when the
// folder cannot be watched. Calls into the module are marked from here on.
// Both are paths as os_services.h has them (UTF-8 on Windows); the module
// is handed its folder in the local form.
bool module_watch_start(const std::string& module_file, const std::string& dir, std::string& error);

// A file whose changes start nothing: the report that each of the checker's
// runs writes, which may lie in the module's folder. After
// module_watch_start; the path as the user named it (links are followed).
void module_watch_ignore(const std::string& path);

// Loads a fresh copy of the module (the module file itself when no copy
// can be made) and opens the conversation with the module's own folder. The
// copy's folder links to every other file of the module's folder, so that
// the module finds what lies beside it. A module file that is not whole
// yet (still being written, or an image that ends short) is not loaded: the
// watch waits and tries again (module_watch_waiting); false then.
bool module_watch_open();

// The shut-down exchange, the copy removed, then module_watch_open. While
// something the author changed is not whole yet, nothing happens (the module
// loaded now stays) and the watch tries again after the quiet time; false
// then.
bool module_watch_reload();

// A fresh copy of the module file in a folder of its own among the private
// copies, beside links to everything else of the module's folder: file is
// what to load (where the copy would be, and is not, when the module file
// is not there to copy). False, with the reason, when the copy is not a whole
// image. The module file itself is never what to load but where there is no
// private folder (then only when it is whole).
bool module_watch_copy(std::string& copy_dir, std::string& file, std::string& waiting);

// Whether everything the author changed since the last load, and the module
// file, is whole; when not, what is not.
bool module_watch_files_whole(std::string& waiting);

// Something is not whole yet (waiting says what): nothing is loaded, and the
// watch looks again once the folder has been quiet for the quiet time.
void module_watch_wait_until_whole(const std::string& waiting);

// Once for each file that the watch waits for: the text that tells the user
// so (which file, and why). False when there is nothing new to tell.
bool module_watch_tell_waiting(std::string& text);

// Takes the notices that have come: the module's own writes are dropped,
// an author's change starts (or restarts) the quiet time. Also the calls'
// ends take what has come, so that notices of a call's own writes are taken
// while the call is still marked. FOLDER_GONE and FOLDER_BACK are told as
// they come (to tell the user once); back counts as a change.
int module_watch_take();

// A reload is due: the folder has been quiet for WATCH_QUIET_MS after the
// author's last change. module_watch_wait_ms: how long until then, -1 when
// none is pending. module_watch_take_reload: the names that changed, and
// nothing pending any more.
bool module_watch_due(unsigned long long now_ms);
long module_watch_wait_ms(unsigned long long now_ms);
std::vector<std::string> module_watch_take_reload();

// Drops a pending reload (the window is closing).
void module_watch_cancel();

// Marks a call into the module (the windows' watcher hooks), in this
// process's own spans and in its record for the other runs.
void module_watch_call_began();
void module_watch_call_ended();

// Stops the watch and removes the private copies. Where this process has
// held the module, its record tells the other runs that what happens from
// now until the process has ended is the module's (its destructors at exit).
void module_watch_end();
