#include "activity_record.h"

#include "os_services.h"
#include "platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

Activity_Record g_activity_record;

Activity_Record::Activity_Record()
    : written(0), renew_at(RENEW_AFTER_BYTES_AT_FIRST), handle(-1), last_write_ms(0), open(false), opened(0)
{
}

namespace {

// A file written to for long is begun anew, with only the recent spans.
const unsigned long RENEW_AFTER_BYTES = RENEW_AFTER_BYTES_AT_FIRST;
// Records not written to for this long are of runs that have ended (or of
// runs whose module is quiet, which write a new one when it runs again).
const long long STALE_RECORD_NS = 60LL * 1000 * 1000 * 1000;

bool g_exit_hooked = false;

// The file that a watch keeps open beside a run's record while the run
// lasts (the record itself may be written anew in its place by the run).
std::string kept_beside(const std::string& record)
{
    return record + ".kept";
}

std::string hex_of(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The folder's records are the files whose names begin so.
bool is_record_of(const std::string& name, const std::string& prefix)
{
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

// Whether the record's last whole line begins a span.
bool ends_open(const std::string& text)
{
    std::size_t end = text.rfind('\n');
    if (end == std::string::npos) {
        return false;
    }
    std::size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return start < end && text[start] == 'B';
}

bool is_any_record(const std::string& name)
{
    if (name.size() < 18 || name[16] != '-') {
        return false;
    }
    for (std::size_t n = 0; n < 16; ++n) {
        char c = name[n];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

void remove_stale_records()
{
    const Activity_Record& r = g_activity_record;
    std::vector<std::string> names;
    list_folder(r.shared, names);
    long long now = wall_clock_ns();
    for (const std::string& name : names) {
        std::string path = r.shared + PATH_SEPARATOR + name;
        long long written = 0;
        // A file still held (a quiet run's, one a watch keeps) stays.
        if (is_any_record(name) && file_write_time_ns(path, written) && written < now - STALE_RECORD_NS &&
            file_writer_gone(path)) {
            remove_file(path);
        }
    }
}

std::string new_file_name()
{
    static unsigned long made = 0;
    const Activity_Record& r = g_activity_record;
    return r.shared + PATH_SEPARATOR + r.prefix + std::to_string(this_process_id()) + "-" +
           std::to_string(wall_clock_ns()) + "-" + std::to_string(++made);
}

// The file is kept open between writes; after a while without any it is
// opened again by its name, so that a record that another run took for
// stale and removed is made anew rather than written where no one reads.
const unsigned long long REOPEN_AFTER_MS = 20000;

void close_record()
{
    Activity_Record& r = g_activity_record;
    close_appending(r.handle);
    r.handle = -1;
}

void append_line(char kind, long long time)
{
    Activity_Record& r = g_activity_record;
    if (r.file.empty()) {
        return;
    }
    std::string line = std::string(1, kind) + " " + std::to_string(time) + "\n";
    unsigned long long now = monotonic_ms();
    if (r.written + line.size() > r.renew_at) {
        // Written anew in its place with the recent spans (and the open
        // one), so that whoever names the file (the watch that gave it to
        // a run) still names it.
        std::string text = record_text(r.recent);
        if (r.open && kind != 'B') {
            text += "B " + std::to_string(r.opened) + "\n";
        }
        std::string renewed = r.file + ".new";
        close_record();
        if (append_to_file(renewed, text) && replace_file(renewed, r.file)) {
            r.written = static_cast<unsigned long>(text.size());
            // However many spans the last seconds hold, the next renewal is
            // as far off again.
            r.renew_at = std::max(RENEW_AFTER_BYTES, 2 * r.written);
        } else {
            remove_file(renewed);
        }
    }
    if (r.handle != -1 && now - r.last_write_ms > REOPEN_AFTER_MS) {
        close_record();
    }
    if (r.handle == -1) {
        r.handle = open_for_appending(r.file);
    }
    if (append_to_open(r.handle, line)) {
        r.written += static_cast<unsigned long>(line.size());
    }
    r.last_write_ms = now;
}

void forget_old_spans()
{
    forget_spans_before(g_activity_record.recent, wall_clock_ns() - KEEP_SPANS_NS);
}

// At the very end of the process, after what the module's own code does
// then (its destructors were registered after this, so they run before it).
void end_at_exit()
{
    if (g_activity_record.open) {
        activity_ended();
    }
}

void hook_exit()
{
    if (!g_exit_hooked) {
        g_exit_hooked = std::atexit(end_at_exit) == 0;
    }
}

} // namespace

std::string folder_identity(const std::string& dir)
{
    // FNV-1a, 64 bits, over the folder's real path.
    std::string path = real_folder_path(dir);
    std::uint64_t hash = 14695981039346656037ULL;
    for (char byte : path) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return hex_of(hash);
}

bool activity_record_start(const std::string& dir)
{
    activity_record_stop();
    Activity_Record& r = g_activity_record;
    if (!shared_state_folder(r.shared)) {
        r.shared.clear();
        return false;
    }
    r.prefix = folder_identity(dir) + "-";
    remove_stale_records();
    r.file = new_file_name();
    hook_exit();
    return true;
}

void activity_record_fallback(const std::string& dir, const std::string& folder)
{
    Activity_Record& r = g_activity_record;
    if (!r.shared.empty() || folder.empty()) {
        return;
    }
    r.shared = folder;
    r.prefix = folder_identity(dir) + "-";
    r.file = new_file_name();
}

std::string activity_record_new_file()
{
    return g_activity_record.shared.empty() ? std::string() : new_file_name();
}

void activity_record_use(const std::string& file)
{
    // The span this process leaves open at its end is ended by the watch
    // that gave the file, once the process has ended: after all that the
    // module does then, on Windows also after the library's own end.
    close_record();
    Activity_Record& r = g_activity_record;
    r.file = file;
    r.written = 0;
}

void activity_began()
{
    Activity_Record& r = g_activity_record;
    if (r.open) {
        return;
    }
    r.open = true;
    // On the clock the file system takes write times from: a write made
    // after this has a write time no earlier.
    r.opened = write_clock_ns();
    append_line('B', r.opened);
}

void activity_ended()
{
    Activity_Record& r = g_activity_record;
    if (!r.open) {
        return;
    }
    long long now = wall_clock_ns();
    append_line('E', now);
    r.open = false;
    forget_old_spans();
    r.recent.push_back(Call_Span{r.opened, now});
}

std::intptr_t activity_record_keep(const std::string& file)
{
    return file.empty() ? -1 : open_for_appending(kept_beside(file));
}

void activity_record_close(const std::string& file, std::intptr_t kept)
{
    if (!file.empty()) {
        append_to_file(file, "E " + std::to_string(wall_clock_ns()) + "\n");
    }
    if (kept != -1) {
        close_appending(kept);
        remove_file(kept_beside(file));
    }
}

void activity_record_set_aside(const std::string& file)
{
    std::vector<std::string>& aside = g_activity_record.set_aside;
    if (!file.empty()) {
        aside.push_back(file);
    }
    // Long past: gone from the folder by now, or soon.
    const std::size_t KEEP = 64;
    if (aside.size() > KEEP) {
        aside.erase(aside.begin(), aside.begin() + static_cast<std::ptrdiff_t>(aside.size() - KEEP));
    }
}

std::vector<Call_Span> recorded_spans()
{
    const Activity_Record& r = g_activity_record;
    std::vector<Call_Span> spans;
    if (r.shared.empty()) {
        return spans;
    }
    std::vector<std::string> names;
    list_folder(r.shared, names);
    long long oldest = wall_clock_ns() - KEEP_SPANS_NS;
    for (const std::string& name : names) {
        std::string path = r.shared + PATH_SEPARATOR + name;
        long long written = 0;
        std::string text;
        // A record last written before the oldest span that counts holds
        // none that counts.
        if (!is_record_of(name, r.prefix) || path == r.file ||
            std::find(r.set_aside.begin(), r.set_aside.end(), path) != r.set_aside.end() ||
            !file_write_time_ns(path, written) || written < oldest - WRITE_TIME_LAG_NS || !read_file(path, text)) {
            continue;
        }
        // A span left open by a run that has ended (killed, or crashed
        // before it could say so) lasted until its record was last written.
        // A run's record is live while its watch keeps the file beside it.
        long long open_until =
            ends_open(text) && file_writer_gone(path) && file_writer_gone(kept_beside(path)) ? written : -1;
        for (const Call_Span& span : spans_of_record(text, open_until)) {
            if (span.ended >= oldest) {
                spans.push_back(span);
            }
        }
    }
    return spans;
}

void forget_spans_before(std::vector<Call_Span>& spans, long long oldest)
{
    std::size_t old = 0;
    while (old < spans.size() && spans[old].ended < oldest) {
        ++old;
    }
    spans.erase(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(old));
}

bool append_to_file(const std::string& path, const std::string& bytes)
{
    std::intptr_t file = open_for_appending(path);
    bool whole = append_to_open(file, bytes);
    close_appending(file);
    return whole;
}

bool in_a_span(long long time, const std::vector<Call_Span>& spans)
{
    for (const Call_Span& span : spans) {
        if (time >= span.began - WRITE_TIME_LAG_NS && time <= span.ended) {
            return true;
        }
    }
    return false;
}

void activity_record_stop()
{
    if (g_activity_record.open) {
        activity_ended();
    }
    close_record();
    g_activity_record = Activity_Record();
}

std::string record_text(const std::vector<Call_Span>& spans)
{
    std::string text;
    for (const Call_Span& span : spans) {
        text += "B " + std::to_string(span.began) + "\nE " + std::to_string(span.ended) + "\n";
    }
    return text;
}

std::vector<Call_Span> spans_of_record(const std::string& text, long long open_until)
{
    std::vector<Call_Span> spans;
    bool open = false;
    long long began = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break; // a line still being written
        }
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 3 || line[1] != ' ') {
            continue;
        }
        char* rest = nullptr;
        long long time = std::strtoll(line.c_str() + 2, &rest, 10);
        if (rest == line.c_str() + 2 || *rest != '\0') {
            continue;
        }
        if (line[0] == 'B' && !open) {
            open = true;
            began = time;
        } else if (line[0] == 'E' && open) {
            open = false;
            spans.push_back(Call_Span{began, time});
        }
    }
    if (open) {
        spans.push_back(Call_Span{began, open_until >= 0 ? std::max(began, open_until) : began + OPEN_SPAN_NS});
    }
    return spans;
}
