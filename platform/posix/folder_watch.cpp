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
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const uint32_t FOLDER_MASK = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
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

// Reads what inotify has; false when nothing was there.
bool read_events(std::vector<std::string>& names, bool& root_gone, bool& ancestor_changed)
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool any = false;
    for (;;) {
        ssize_t count = read(g_folder.fd, buffer, sizeof buffer);
        if (count <= 0) {
            return any;
        }
        any = true;
        for (ssize_t at = 0; at < count;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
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
        return FOLDER_GONE;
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

bool make_private_folder(std::string& path)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarnwhistle-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        return false;
    }
    path = pattern;
    return true;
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
