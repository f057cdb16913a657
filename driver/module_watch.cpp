/*
 * Watches the module's folder and decides which changes reload the module: a change is the
 * author's unless it was taken during a call into the module or, when notices come late, its write
 * time falls in a recorded call span. The hooks set on g_shiori_watcher mark each call's start and
 * end; at the end, notices already queued are taken while in_call still holds, and the span is
 * kept about ten seconds for later notices. Changed names gather in changed, and pending with
 * last_change_ms drives the quiet-time wait. module_watch_start comes before open, take and
 * reload; module_watch_end resets everything.
 */
#include "module_watch.h"

#include "exchanges.h"
#include "os_services.h"
#include "platform.h"
#include "shiori_event.h"
#include "shiori_module.h"

Module_Watch g_module_watch;

Module_Watch::Module_Watch()
    : on(false), loads(0), in_call(false), call_began(0), late_notices(false), pending(false), last_change_ms(0),
      gone(false)
{
}

namespace {

// Calls older than this cannot have notices still on their way.
const long long KEEP_CALLS_NS = 10LL * 1000 * 1000 * 1000;

// The two hooks bracket each module call, so notices taken in between count as the module's own
// writes.
void on_call_began(const Shiori_Call&)
{
    module_watch_call_began();
}

void on_call_done(const Shiori_Call&)
{
    module_watch_call_ended();
}

std::string file_name_of(const std::string& path)
{
    // A path with no separator is all file name; otherwise the part after the last separator.
    std::size_t cut = path.rfind(PATH_SEPARATOR);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A name from the folder's notices ('/' between folders) as a path.
std::string path_in_folder(const std::string& dir, std::string name)
{
    for (char& byte : name) {
        if (byte == '/') {
            byte = PATH_SEPARATOR;
        }
    }
    // An empty dir leaves the name relative as it stands.
    if (dir.empty()) {
        return name;
    }
    // A separator is added only when dir has none at its end, so both "d" and "d" with a trailing
    // separator give the same path.
    return dir.back() == PATH_SEPARATOR ? dir + name : dir + PATH_SEPARATOR + name;
}

void forget_old_calls()
{
    Module_Watch& w = g_module_watch;
    long long oldest = wall_clock_ns() - KEEP_CALLS_NS;
    std::size_t keep = 0;
    // The loop stops at the first span that ended within the keep time, so only a leading run of
    // old spans is dropped; an old span after a newer one stays.
    while (keep < w.calls.size() && w.calls[keep].ended < oldest) {
        ++keep;
    }
    w.calls.erase(w.calls.begin(), w.calls.begin() + static_cast<std::ptrdiff_t>(keep));
}

void author_changed(const std::string& name)
{
    Module_Watch& w = g_module_watch;
    bool known = false;
    // Each name is kept once however many notices name it, but every notice moves last_change_ms
    // and so restarts the quiet time.
    for (const std::string& other : w.changed) {
        known = known || other == name;
    }
    if (!known) {
        w.changed.push_back(name);
    }
    w.pending = true;
    w.last_change_ms = monotonic_ms();
}

} // namespace

bool is_module_write(bool taken_in_call, bool late_notices, bool has_write_time, long long write_time,
                     const std::vector<Call_Span>& calls)
{
    // A notice taken during a call is the call's, whatever its time.
    if (taken_in_call) {
        return true;
    }
    // Without late notices, a notice outside a call is the author's; so is one whose file's write
    // time cannot be read.
    if (!late_notices || !has_write_time) {
        return false;
    }
    for (const Call_Span& call : calls) {
        // The span opens COARSE_WRITE_TIME_NS early for a coarse file clock: a call from 1000 to
        // 2000 ns with 500 of coarseness covers write times 500 to 2000.
        if (write_time >= call.began - COARSE_WRITE_TIME_NS && write_time <= call.ended) {
            return true;
        }
    }
    return false;
}

bool module_watch_start(const std::string& module_file, const std::string& dir, std::string& error)
{
    // Any earlier watch ends first, with its private folder and hooks.
    module_watch_end();
    Module_Watch& w = g_module_watch;
    w.module_file = module_file;
    w.dir = dir;
    w.late_notices = NOTICES_COME_LATE;
    // On failure on stays false, so module_watch_take reports quiet.
    if (!folder_watch_start(dir, error)) {
        return false;
    }
    // Without a private folder each load is of the module file in place.
    if (!make_private_folder(w.private_dir)) {
        w.private_dir.clear();
    }
    g_shiori_watcher.before = on_call_began;
    g_shiori_watcher.done = on_call_done;
    w.on = true;
    return true;
}

void module_watch_open()
{
    Module_Watch& w = g_module_watch;
    std::string file = w.module_file;
    if (!w.private_dir.empty()) {
        // A folder of its own for each load: a library that stays mapped
        // after its release can never be the one loaded again.
        ++w.loads;
        // The third load, for example, copies into private_dir, subfolder 3, under the module's
        // own file name.
        w.copy_dir = w.private_dir + PATH_SEPARATOR + std::to_string(w.loads);
        std::string copy = w.copy_dir + PATH_SEPARATOR + file_name_of(w.module_file);
        if (make_folder(w.copy_dir) && copy_file(w.module_file, copy)) {
            file = copy;
        } else {
            // A copy that could not be made falls back to the module file itself and leaves no
            // half-made folder.
            remove_tree(w.copy_dir);
            w.copy_dir.clear();
        }
    }
    g_shiori = Shiori_Module();
    g_event = Shiori_Event();
    // The directory handed to load is the watched folder, never the copy's.
    open_conversation(file.c_str(), w.dir.c_str());
}

void module_watch_reload()
{
    Module_Watch& w = g_module_watch;
    w.pending = false;
    w.changed.clear();
    shutdown_exchange();
    if (!w.copy_dir.empty()) {
        // The old copy is removed only after shutdown_exchange has unloaded it.
        remove_tree(w.copy_dir);
        w.copy_dir.clear();
    }
    module_watch_open();
}

int module_watch_take()
{
    Module_Watch& w = g_module_watch;
    if (!w.on) {
        return FOLDER_QUIET;
    }
    std::vector<std::string> names;
    Folder_Event event = folder_watch_take(names);
    // The folder going away reloads nothing; its return counts as a change of "." so a reload
    // follows the quiet time.
    if (event == FOLDER_GONE) {
        w.gone = true;
        return event;
    }
    if (event == FOLDER_BACK) {
        w.gone = false;
        author_changed(".");
        return event;
    }
    for (const std::string& name : names) {
        long long written = 0;
        // Each file's write time is read now, after its notice arrived.
        bool has_time = file_write_time_ns(path_in_folder(w.dir, name), written);
        if (!is_module_write(w.in_call, w.late_notices, has_time, written, w.calls)) {
            author_changed(name);
        }
    }
    return event;
}

bool module_watch_due(unsigned long long now_ms)
{
    const Module_Watch& w = g_module_watch;
    // With the last change at 1000 ms and a quiet time of 300, the reload is due from 1300.
    return w.pending && now_ms >= w.last_change_ms + WATCH_QUIET_MS;
}

long module_watch_wait_ms(unsigned long long now_ms)
{
    const Module_Watch& w = g_module_watch;
    // -1 means nothing waits; otherwise the milliseconds left, 0 once due.
    if (!w.pending) {
        return -1;
    }
    unsigned long long due = w.last_change_ms + WATCH_QUIET_MS;
    return now_ms >= due ? 0 : static_cast<long>(due - now_ms);
}

std::vector<std::string> module_watch_take_reload()
{
    Module_Watch& w = g_module_watch;
    // The list is handed over and emptied, so each change is reported once.
    std::vector<std::string> changed = w.changed;
    w.changed.clear();
    w.pending = false;
    return changed;
}

void module_watch_cancel()
{
    g_module_watch.pending = false;
    g_module_watch.changed.clear();
}

void module_watch_call_began()
{
    g_module_watch.in_call = true;
    g_module_watch.call_began = wall_clock_ns();
}

void module_watch_call_ended()
{
    Module_Watch& w = g_module_watch;
    // The span is stored first, then notices already queued are taken while in_call still marks
    // them as the call's.
    w.calls.push_back(Call_Span{w.call_began, wall_clock_ns()});
    // What the call wrote and the system has told already is the call's.
    module_watch_take();
    w.in_call = false;
    forget_old_calls();
}

void module_watch_add_calls(const std::vector<Call_Span>& calls)
{
    // Another process's calls: their notices are all taken after them.
    g_module_watch.late_notices = true;
    forget_old_calls();
    // Old spans are dropped before the new ones go in, so the given spans stay until a later drop,
    // whatever their age.
    g_module_watch.calls.insert(g_module_watch.calls.end(), calls.begin(), calls.end());
}

void module_watch_end()
{
    Module_Watch& w = g_module_watch;
    // The hooks are cleared only when this watch set them.
    if (w.on) {
        folder_watch_stop();
        g_shiori_watcher.before = nullptr;
        g_shiori_watcher.done = nullptr;
    }
    if (!w.private_dir.empty()) {
        remove_tree(w.private_dir);
    }
    // Back to the constructed state: off, no spans, no names.
    w = Module_Watch();
}
