#include "module_watch.h"

#include "messages.h"

#include "activity_record.h"
#include "exchanges.h"
#include "module_image.h"
#include "os_services.h"
#include "platform.h"
#include "shiori_event.h"
#include "shiori_module.h"

#include <algorithm>

Module_Watch g_module_watch;

Module_Watch::Module_Watch()
    : on(false), loads(0), in_call(false), call_began(0), held(false), pending(false), last_change_ms(0),
      waiting_told(false), gone(false)
{
}

namespace {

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
    if (dir.empty()) {
        return name;
    }
    return dir.back() == PATH_SEPARATOR ? dir + name : dir + PATH_SEPARATOR + name;
}

void forget_old_calls()
{
    forget_spans_before(g_module_watch.calls, wall_clock_ns() - KEEP_SPANS_NS);
}

void add_once(std::vector<std::string>& names, const std::string& name)
{
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
    }
}

void author_changed(const std::string& name)
{
    Module_Watch& w = g_module_watch;
    add_once(w.changed, name);
    add_once(w.since_load, name);
    w.pending = true;
    w.last_change_ms = monotonic_ms();
}

// What is in the folder now, as the watch's last look.
std::map<std::string, long long> folder_now()
{
    const Module_Watch& w = g_module_watch;
    std::vector<std::string> names;
    list_tree(w.dir, names);
    std::map<std::string, long long> now;
    for (const std::string& name : names) {
        long long written = 0;
        file_write_time_ns(path_in_folder(w.dir, name), written);
        now[name] = written;
    }
    return now;
}

void look_at_folder()
{
    g_module_watch.present = folder_now();
}

// Notices were lost: the names whose presence or write time differ from
// the last look are what changed.
std::vector<std::string> what_differs()
{
    const Module_Watch& w = g_module_watch;
    std::map<std::string, long long> now = folder_now();
    std::vector<std::string> names;
    for (const auto& entry : now) {
        auto before = w.present.find(entry.first);
        if (before == w.present.end() || before->second != entry.second) {
            names.push_back(entry.first);
        }
    }
    for (const auto& entry : w.present) {
        if (now.count(entry.first) == 0) {
            names.push_back(entry.first);
        }
    }
    return names;
}

} // namespace

// When no copy can be made (the module file is not there), what to load is
// where the copy would be, which is not there either: the load fails as for
// a missing module, and the module file, which may be being written by now,
// is never loaded unchecked.
bool module_watch_copy(std::string& copy_dir, std::string& file, std::string& waiting)
{
    Module_Watch& w = g_module_watch;
    file = w.module_file;
    copy_dir.clear();
    if (w.private_dir.empty()) {
        std::string reason;
        if (!whole_library_image(file, reason) && !settled_as_no_library(file)) {
            waiting = fill(tr("%s is not whole yet: %s"), {file, reason});
            return false;
        }
        return true;
    }
    // A folder of its own for each load: a library that stays mapped after
    // its release can never be the one loaded again.
    ++w.loads;
    copy_dir = w.private_dir + PATH_SEPARATOR + std::to_string(w.loads);
    std::string copy = copy_dir + PATH_SEPARATOR + file_name_of(w.module_file);
    if (!make_folder(copy_dir) || !copy_file(w.module_file, copy)) {
        remove_tree(copy_dir);
        copy_dir.clear();
        file = copy;
        return true;
    }
    std::string reason;
    if (!whole_library_image(copy, reason) && !settled_as_no_library(w.module_file)) {
        remove_tree(copy_dir);
        copy_dir.clear();
        waiting = fill(tr("%s is not whole yet: %s"), {w.module_file, reason});
        return false;
    }
    link_folder_entries(w.dir, copy_dir, file_name_of(w.module_file));
    file = copy;
    return true;
}

Notice_Owner notice_owner(const Notice_Facts& notice, const std::vector<Call_Span>& spans)
{
    if (notice.taken_in_call || notice.ours) {
        return NOTICE_MODULE;
    }
    if (notice.exists) {
        return in_a_span(notice.write_time, spans) ? NOTICE_MODULE : NOTICE_AUTHOR;
    }
    if (!notice.was_there) {
        return NOTICE_NONE;
    }
    return notice.has_folder_time && in_a_span(notice.folder_write_time, spans) ? NOTICE_MODULE : NOTICE_AUTHOR;
}

bool module_watch_start(const std::string& module_file, const std::string& dir, std::string& error)
{
    module_watch_end();
    Module_Watch& w = g_module_watch;
    // The watch works in the platform's paths; the module gets its folder
    // in the local form (open_conversation).
    w.module_file = module_file;
    w.dir = dir;
    // The records first: their folder, when the temporary folder lies
    // inside the module's, is there before the watch begins, never a change.
    activity_record_start(w.dir);
    if (!folder_watch_start(w.dir, error)) {
        activity_record_stop();
        return false;
    }
    if (!make_private_folder(w.private_dir)) {
        w.private_dir.clear();
    }
    activity_record_fallback(w.dir, w.private_dir);
    look_at_folder();
    g_shiori_watcher.before = on_call_began;
    g_shiori_watcher.done = on_call_done;
    w.on = true;
    return true;
}

void module_watch_ignore(const std::string& path)
{
    g_module_watch.ignored.push_back(real_folder_path(path));
}

bool module_watch_files_whole(std::string& waiting)
{
    const Module_Watch& w = g_module_watch;
    std::vector<std::string> names = w.since_load;
    add_once(names, file_name_of(w.module_file));
    for (const std::string& name : names) {
        if (name != "*" && folder_watch_still_written(name)) {
            waiting = fill(tr("%s is still being written"), {path_in_folder(w.dir, name)});
            return false;
        }
    }
    std::string reason;
    if (!whole_library_image(w.module_file, reason) && !settled_as_no_library(w.module_file)) {
        waiting = fill(tr("%s is not whole yet: %s"), {w.module_file, reason});
        return false;
    }
    return true;
}

// Something is not whole yet: nothing is loaded, and the watch looks again
// once the folder has been quiet for the quiet time (a writer that holds a
// file open makes no notice when it stops).
void module_watch_wait_until_whole(const std::string& waiting)
{
    Module_Watch& w = g_module_watch;
    if (waiting != w.waiting) {
        w.waiting = waiting;
        w.waiting_told = false;
    }
    w.pending = true;
    w.last_change_ms = monotonic_ms();
}

bool module_watch_tell_waiting(std::string& text)
{
    Module_Watch& w = g_module_watch;
    if (w.waiting.empty() || w.waiting_told) {
        return false;
    }
    w.waiting_told = true;
    text = w.waiting;
    return true;
}

namespace {

// A fresh copy of the module loaded and greeted, once everything the author
// changed is whole; the module loaded now (when reloading) goes only then.
bool load_whole_copy(bool reloading)
{
    Module_Watch& w = g_module_watch;
    std::string waiting;
    std::string copy_dir;
    std::string file;
    if (!module_watch_files_whole(waiting) || !module_watch_copy(copy_dir, file, waiting)) {
        module_watch_wait_until_whole(waiting);
        return false;
    }
    if (reloading) {
        shutdown_exchange();
        if (!w.copy_dir.empty()) {
            remove_tree(w.copy_dir);
        }
    }
    w.copy_dir = copy_dir;
    w.loaded_file = file;
    w.since_load.clear();
    w.waiting.clear();
    w.waiting_told = false;
    g_shiori = Shiori_Module();
    g_event = Shiori_Event();
    open_conversation(file.c_str(), path_to_local(w.dir).c_str());
    return true;
}

// The folder a file lies in, without its final separator.
std::string folder_of(const std::string& path)
{
    std::string folder = directory_of(path);
    if (folder.size() > 1 && folder[folder.size() - 2] != ':') {
        folder.pop_back();
    }
    return folder;
}

} // namespace

bool module_watch_open()
{
    return load_whole_copy(false);
}

bool module_watch_reload()
{
    Module_Watch& w = g_module_watch;
    w.pending = false;
    w.changed.clear();
    return load_whole_copy(true);
}

int module_watch_take()
{
    Module_Watch& w = g_module_watch;
    if (!w.on) {
        return FOLDER_QUIET;
    }
    std::vector<std::string> names;
    Folder_Event event = folder_watch_take(names);
    if (event == FOLDER_GONE) {
        w.gone = true;
        return event;
    }
    if (event == FOLDER_BACK) {
        w.gone = false;
        look_at_folder();
        author_changed(".");
        return event;
    }
    // What each notice tells, its file's write time first: the spans are
    // read after every write time they judge, so that a write that another
    // run's module made while this batch was being taken has its span's
    // start in the record by then (a record read first could lack the span
    // of a call begun a moment later, and take that call's write for the
    // author's).
    std::vector<std::string> judged;
    std::vector<Notice_Facts> facts;
    bool spans_needed = false;
    for (std::size_t at = 0; at < names.size(); ++at) {
        const std::string name = names[at];
        if (name == "*") {
            // Notices were lost: what differs from the last look is what
            // changed, each judged as its notice would have been.
            for (const std::string& differs : what_differs()) {
                add_once(names, differs);
            }
            continue;
        }
        std::string path = path_in_folder(w.dir, name);
        if (!w.ignored.empty() &&
            std::find(w.ignored.begin(), w.ignored.end(), real_folder_path(path)) != w.ignored.end()) {
            continue;
        }
        Notice_Facts notice = {w.in_call, false, false, 0, w.present.count(name) > 0, false, 0};
        notice.exists = file_write_time_ns(path, notice.write_time);
        notice.ours = notice.exists && !w.in_call && open_for_writing_here(path);
        if (!notice.exists) {
            notice.has_folder_time = file_write_time_ns(folder_of(path), notice.folder_write_time);
            w.present.erase(name);
        } else {
            w.present[name] = notice.write_time;
            // A folder that came whole (moved in, copied, unpacked): what is
            // in it is there now too, so that its removal is a change.
            std::vector<std::string> under;
            if (is_folder_not_link(path)) {
                list_tree(path, under);
            }
            for (const std::string& inner : under) {
                long long written = 0;
                file_write_time_ns(path_in_folder(w.dir, name + "/" + inner), written);
                w.present[name + "/" + inner] = written;
            }
        }
        spans_needed = spans_needed || (!notice.taken_in_call && !notice.ours);
        judged.push_back(name);
        facts.push_back(notice);
    }
    // The spans of every other run that holds the module, once some notice
    // needs them.
    std::vector<Call_Span> spans;
    if (spans_needed) {
        spans = recorded_spans();
        if (NOTICES_COME_LATE) {
            // This process's own calls: where notices come at once, a
            // notice taken after a call is never the call's.
            spans.insert(spans.end(), w.calls.begin(), w.calls.end());
        }
    }
    for (std::size_t at = 0; at < judged.size(); ++at) {
        if (notice_owner(facts[at], spans) == NOTICE_AUTHOR) {
            author_changed(judged[at]);
        }
    }
    return event;
}

bool module_watch_due(unsigned long long now_ms)
{
    const Module_Watch& w = g_module_watch;
    return w.pending && now_ms >= w.last_change_ms + WATCH_QUIET_MS;
}

long module_watch_wait_ms(unsigned long long now_ms)
{
    const Module_Watch& w = g_module_watch;
    if (!w.pending) {
        return -1;
    }
    unsigned long long due = w.last_change_ms + WATCH_QUIET_MS;
    return now_ms >= due ? 0 : static_cast<long>(due - now_ms);
}

std::vector<std::string> module_watch_take_reload()
{
    Module_Watch& w = g_module_watch;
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
    activity_began();
    g_module_watch.in_call = true;
    g_module_watch.held = true;
    g_module_watch.call_began = wall_clock_ns();
}

void module_watch_call_ended()
{
    Module_Watch& w = g_module_watch;
    w.calls.push_back(Call_Span{w.call_began, wall_clock_ns()});
    // What the call wrote and the system has told already is the call's.
    module_watch_take();
    w.in_call = false;
    activity_ended();
    forget_old_calls();
}

void module_watch_end()
{
    Module_Watch& w = g_module_watch;
    if (w.on) {
        folder_watch_stop();
        g_shiori_watcher.before = nullptr;
        g_shiori_watcher.done = nullptr;
    }
    if (w.held && !w.loaded_file.empty() && library_still_loaded(w.loaded_file)) {
        // The library stays mapped after its release: what the module still
        // does (its destructors at exit) is its own, until the process has
        // ended.
        activity_began();
    }
    if (!w.private_dir.empty()) {
        remove_tree(w.private_dir);
    }
    w = Module_Watch();
}
