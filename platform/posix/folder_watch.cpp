// Watching a folder and the folders under it with inotify, following the
// folder when it is removed and made again; and the file operations of the
// watch: write times, private folders, copies.
#include "os_services.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Every write is heard (IN_MODIFY), so that the quiet time counts from the
// last one; a file written and not yet closed is still being written.
const uint32_t FOLDER_MASK = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                             IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// While the folder is gone: its nearest ancestor that is there, for the
// folder (or the next folder on the way to it) to be made.
const uint32_t ANCESTOR_MASK = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Folder_Watch {
    int fd = -1;
    std::string root; // without a trailing '/'
    bool gone = false;
    // Each watch and the folder it is on, relative to root ("" for root).
    std::map<int, std::string> folders;
    int ancestor = -1;
    // The files written to and not closed since (relative to root), and
    // when they were last written to.
    std::map<std::string, unsigned long long> written;
};

Folder_Watch g_folder;

std::string without_trailing_slash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

bool is_folder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Watches the folder (relative to root) and every folder under it.
void watch_tree(const std::string& relative)
{
    std::string path = relative.empty() ? g_folder.root : g_folder.root + "/" + relative;
    int wd = inotify_add_watch(g_folder.fd, path.c_str(), FOLDER_MASK);
    if (wd < 0) {
        return;
    }
    g_folder.folders[wd] = relative;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && is_folder(path + "/" + name)) {
            watch_tree(joined(relative, name));
        }
    }
    closedir(dir);
}

bool inside(const std::string& name, const std::string& folder)
{
    return name == folder || (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 &&
                              name[folder.size()] == '/');
}

// A folder moved out of the watched tree: it and the folders under it are
// no longer watched (their notices would name files that are not there).
void forget_tree(const std::string& relative)
{
    for (auto folder = g_folder.folders.begin(); folder != g_folder.folders.end();) {
        if (inside(folder->second, relative)) {
            inotify_rm_watch(g_folder.fd, folder->first);
            folder = g_folder.folders.erase(folder);
        } else {
            ++folder;
        }
    }
}

void note_writing(const std::string& name, uint32_t mask)
{
    if (mask & IN_ISDIR) {
        return;
    }
    if (mask & IN_MODIFY) {
        g_folder.written[name] = monotonic_ms();
    } else if (mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
        g_folder.written.erase(name);
    }
}

void forget_watches()
{
    for (const auto& folder : g_folder.folders) {
        inotify_rm_watch(g_folder.fd, folder.first);
    }
    g_folder.folders.clear();
    if (g_folder.ancestor >= 0) {
        inotify_rm_watch(g_folder.fd, g_folder.ancestor);
        g_folder.ancestor = -1;
    }
}

// The folder is not there: watch the nearest ancestor that is.
void wait_for_root()
{
    forget_watches();
    std::string ancestor = g_folder.root;
    do {
        std::size_t slash = ancestor.rfind('/');
        ancestor = slash == 0 || slash == std::string::npos ? "/" : ancestor.substr(0, slash);
    } while (ancestor != "/" && !is_folder(ancestor));
    g_folder.ancestor = inotify_add_watch(g_folder.fd, ancestor.c_str(), ANCESTOR_MASK);
}

// Reads what inotify has; false when nothing was there. When the queue
// overflowed, notices were lost: every folder is watched anew and the change
// has no name ("*").
bool read_events(std::vector<std::string>& names, bool& root_gone, bool& ancestor_changed)
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool any = false;
    bool overflowed = false;
    for (;;) {
        ssize_t count = read(g_folder.fd, buffer, sizeof buffer);
        if (count <= 0) {
            if (overflowed && !g_folder.gone) {
                forget_watches();
                g_folder.written.clear();
                watch_tree("");
                if (std::find(names.begin(), names.end(), "*") == names.end()) {
                    names.push_back("*");
                }
            }
            return any;
        }
        any = true;
        for (ssize_t at = 0; at < count;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            if (event->wd == g_folder.ancestor) {
                ancestor_changed = true;
                continue;
            }
            auto folder = g_folder.folders.find(event->wd);
            if (folder == g_folder.folders.end()) {
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (folder->second.empty()) {
                    root_gone = true;
                }
                continue;
            }
            if (event->mask & IN_IGNORED) {
                g_folder.folders.erase(folder);
                continue;
            }
            std::string name = event->len > 0 ? joined(folder->second, event->name) : folder->second;
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && (event->mask & IN_ISDIR)) {
                watch_tree(name);
            }
            if ((event->mask & IN_MOVED_FROM) && (event->mask & IN_ISDIR)) {
                forget_tree(name);
            }
            note_writing(name, event->mask);
            if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
    }
}

} // namespace

const bool NOTICES_COME_LATE = false;

bool folder_watch_start(const std::string& dir, std::string& error)
{
    folder_watch_stop();
    g_folder.fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (g_folder.fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    g_folder.root = without_trailing_slash(dir.empty() ? "." : dir);
    g_folder.gone = false;
    if (!is_folder(g_folder.root)) {
        error = std::string(std::strerror(ENOTDIR));
        folder_watch_stop();
        return false;
    }
    watch_tree("");
    if (g_folder.folders.empty()) {
        error = std::strerror(errno);
        folder_watch_stop();
        return false;
    }
    return true;
}

Folder_Event folder_watch_take(std::vector<std::string>& names)
{
    if (g_folder.fd < 0) {
        return FOLDER_QUIET;
    }
    bool root_gone = false;
    bool ancestor_changed = false;
    bool any = read_events(names, root_gone, ancestor_changed);
    if (!g_folder.gone && (root_gone || (any && !is_folder(g_folder.root)))) {
        g_folder.gone = true;
        wait_for_root();
        if (!is_folder(g_folder.root)) {
            return FOLDER_GONE;
        }
        // Another folder is there already (renamed into its place): no
        // notice will say so, so it is back now.
    }
    if (g_folder.gone) {
        if (is_folder(g_folder.root)) {
            // Made again: watched anew, the folders under it too.
            forget_watches();
            g_folder.gone = false;
            watch_tree("");
            return FOLDER_BACK;
        }
        if (ancestor_changed) {
            // A folder on the way was made, or the ancestor itself went.
            wait_for_root();
        }
        return FOLDER_QUIET;
    }
    return any && !names.empty() ? FOLDER_CHANGED : FOLDER_QUIET;
}

bool folder_watch_still_written(const std::string& name)
{
    auto file = g_folder.written.find(name);
    return file != g_folder.written.end() && monotonic_ms() - file->second < WRITER_IDLE_MS &&
           !open_for_writing_here(g_folder.root + "/" + name);
}

bool open_for_writing_here(const std::string& path)
{
    struct stat target;
    if (stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
        return false;
    }
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(fds)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(fds)) {
            continue;
        }
        struct stat info;
        int flags = fcntl(static_cast<int>(fd), F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(static_cast<int>(fd), &info) == 0 &&
            info.st_dev == target.st_dev && info.st_ino == target.st_ino) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

void list_tree(const std::string& dir, std::vector<std::string>& names)
{
    std::vector<std::string> folders = {""};
    std::string root = without_trailing_slash(dir.empty() ? "." : dir);
    while (!folders.empty()) {
        std::string relative = folders.back();
        folders.pop_back();
        DIR* folder = opendir(relative.empty() ? root.c_str() : (root + "/" + relative).c_str());
        if (folder == nullptr) {
            continue;
        }
        while (dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            std::string inside_name = joined(relative, name);
            names.push_back(inside_name);
            struct stat info;
            if (lstat((root + "/" + inside_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                folders.push_back(inside_name);
            }
        }
        closedir(folder);
    }
}

int folder_watch_handles(std::intptr_t handles[2])
{
    if (g_folder.fd < 0) {
        return 0;
    }
    handles[0] = g_folder.fd;
    return 1;
}

void folder_watch_stop()
{
    if (g_folder.fd >= 0) {
        close(g_folder.fd);
    }
    g_folder = Folder_Watch();
}

long long wall_clock_ns()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

unsigned long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000ULL + static_cast<unsigned long long>(now.tv_nsec / 1000000);
}

bool file_write_time_ns(const std::string& path, long long& ns)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    return true;
}

namespace {

const char PRIVATE_PREFIX[] = "tarnwhistle-";

// The private folders of runs that were killed: named by a process that is
// gone. A folder of a process that runs (this program or another) stays.
void remove_stale_private_folders(const std::string& base)
{
    DIR* folder = opendir(base.c_str());
    if (folder == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name.compare(0, sizeof PRIVATE_PREFIX - 1, PRIVATE_PREFIX) != 0) {
            continue;
        }
        char* end = nullptr;
        long pid = std::strtol(name.c_str() + sizeof PRIVATE_PREFIX - 1, &end, 10);
        struct stat info;
        std::string path = base + "/" + name;
        if (pid <= 0 || end == nullptr || *end != '-' || lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != geteuid()) {
            continue;
        }
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            stale.push_back(path);
        }
    }
    closedir(folder);
    for (const std::string& path : stale) {
        remove_tree(path);
    }
}

} // namespace

bool make_private_folder(std::string& path)
{
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    remove_stale_private_folders(base);
    std::string pattern = base + "/" + PRIVATE_PREFIX + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        return false;
    }
    path = pattern;
    return true;
}

bool link_folder_entries(const std::string& from, const std::string& to, const std::string& except)
{
    std::string source = without_trailing_slash(from);
    DIR* folder = opendir(source.c_str());
    if (folder == nullptr) {
        return false;
    }
    bool all = true;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == except) {
            continue;
        }
        if (symlink((source + "/" + name).c_str(), (to + "/" + name).c_str()) != 0) {
            all = false;
        }
    }
    closedir(folder);
    return all;
}

bool make_folder(const std::string& path)
{
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool copy_file(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    bool whole = out >= 0;
    char buffer[64 * 1024];
    while (whole) {
        ssize_t count = read(in, buffer, sizeof buffer);
        if (count == 0) {
            break;
        }
        whole = count > 0 && write(out, buffer, static_cast<std::size_t>(count)) == count;
    }
    close(in);
    if (out >= 0 && close(out) != 0) {
        whole = false;
    }
    return whole;
}

void remove_tree(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            std::string inside = path + "/" + name;
            struct stat info;
            if (lstat(inside.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                remove_tree(inside);
            } else {
                unlink(inside.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}
