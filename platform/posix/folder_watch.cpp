// Watching a folder and the folders under it with inotify, following the
// folder when it is removed and made again; and the file operations of the
// watch: write times, private folders, copies.
#include "os_services.h"
#include "owner_mark.h"
#include "posix/test_hooks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <set>
#include <csignal>
#include <poll.h>
#include <sys/file.h>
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
// Where the folder is a link: the folder the link lies in, for the link to
// be made anew, renamed over or removed (a deploy that re-points it).
const uint32_t LINK_MASK = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR | IN_MASK_ADD;
// A walk of the folders stops after this many, however they are made.
const std::size_t MOST_FOLDERS = 100000;

// OWNER_FILE: made in each private folder as the folder is made; its maker
// holds it locked for as long as it lives.

// A folder as the system knows it, whatever name leads to it.
struct Folder_Id {
    dev_t dev;
    ino_t ino;
    bool operator<(const Folder_Id& other) const
    {
        return dev != other.dev ? dev < other.dev : ino < other.ino;
    }
    bool operator!=(const Folder_Id& other) const
    {
        return dev != other.dev || ino != other.ino;
    }
};

struct Watched_Folder {
    std::string name; // relative to root ("" for root)
    Folder_Id id;
};

struct Folder_Watch {
    int fd = -1;
    std::string root; // without a trailing '/'
    bool gone = false;
    // Some folders could not be watched (the system's limit on watches, or
    // more folders than a walk takes).
    bool incomplete = false;
    // Each watch and the folder it is on; each folder is watched once.
    std::map<int, Watched_Folder> folders;
    std::set<Folder_Id> ids;
    Folder_Id root_id = {0, 0};
    // The private folders of this program that lie in the watched folder
    // (relative names): never watched, their notices dropped.
    std::set<std::string> private_folders;
    int ancestor = -1;
    // The watch on the folder that holds root when root is a link, and the
    // link's name there.
    int link_parent = -1;
    std::string link_name;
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

std::string path_of(const std::string& relative)
{
    return relative.empty() ? g_folder.root : g_folder.root + "/" + relative;
}

// A private folder of this program (of this process or another): it holds
// the owner file.
bool is_private_folder(const std::string& path)
{
    struct stat info;
    return lstat((path + "/" + OWNER_FILE).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether a directory entry may be a folder to walk into: a link never is.
bool may_be_folder(const dirent* entry)
{
    return entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
}

// Watches the folder (relative to root) and every folder under it, each
// folder once however many names lead to it. Breadth first, so that a
// folder is named by its shortest way from root. Root itself may be a link;
// a link below it is never followed (a link that leads back into the folder
// would name its folders twice, one that leads out would watch what is not
// the module's). The private copies are never watched. An interrupt, or
// MOST_FOLDERS folders, ends the walk.
void watch_tree(const std::string& relative)
{
    std::deque<std::string> waiting = {relative};
    std::size_t walked = 0;
    while (!waiting.empty() && !interrupted()) {
        if (walked >= g_most_watched_folders) {
            g_folder.incomplete = true;
            break;
        }
        std::string name = waiting.front();
        waiting.pop_front();
        ++walked;
        std::string path = path_of(name);
        struct stat info;
        int found = name.empty() ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
        if (found != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        Folder_Id id = {info.st_dev, info.st_ino};
        if (g_folder.ids.count(id) > 0) {
            continue;
        }
        if (!name.empty() && is_private_folder(path)) {
            g_folder.private_folders.insert(name);
            continue;
        }
        int wd = inotify_add_watch(g_folder.fd, path.c_str(), name.empty() ? FOLDER_MASK : FOLDER_MASK | IN_DONT_FOLLOW);
        if (wd < 0 && (errno == ENOSPC || errno == ENOMEM)) {
            // The system's limit on watches: what lies under here is not seen.
            g_folder.incomplete = true;
        }
        if (wd < 0 || g_folder.folders.count(wd) > 0) {
            continue;
        }
        g_folder.folders[wd] = Watched_Folder{name, id};
        g_folder.ids.insert(id);
        if (name.empty()) {
            g_folder.root_id = id;
        }
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) {
            continue;
        }
        while (dirent* entry = readdir(dir)) {
            std::string child = entry->d_name;
            if (child != "." && child != ".." && may_be_folder(entry)) {
                waiting.push_back(joined(name, child));
            }
        }
        closedir(dir);
    }
}

// Where root is a link, the folder the link lies in is watched too: the
// link re-pointed to another folder is the folder replaced.
void watch_link_parent()
{
    struct stat info;
    if (lstat(g_folder.root.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return;
    }
    std::size_t slash = g_folder.root.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : g_folder.root.substr(0, slash);
    g_folder.link_name = slash == std::string::npos ? g_folder.root : g_folder.root.substr(slash + 1);
    g_folder.link_parent = inotify_add_watch(g_folder.fd, parent.c_str(), LINK_MASK);
}

void watch_all()
{
    watch_tree("");
    watch_link_parent();
}

void forget_folder(std::map<int, Watched_Folder>::iterator folder)
{
    g_folder.ids.erase(folder->second.id);
    g_folder.folders.erase(folder);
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
        auto next = std::next(folder);
        if (inside(folder->second.name, relative)) {
            inotify_rm_watch(g_folder.fd, folder->first);
            forget_folder(folder);
        }
        folder = next;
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
    if (g_folder.link_parent >= 0 && g_folder.folders.count(g_folder.link_parent) == 0) {
        inotify_rm_watch(g_folder.fd, g_folder.link_parent);
    }
    g_folder.link_parent = -1;
    g_folder.folders.clear();
    g_folder.ids.clear();
    g_folder.private_folders.clear();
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

// Whether a notice is about a private folder of this program, or about
// something in one: such notices are dropped.
bool in_private_folder(const std::string& name)
{
    for (const std::string& folder : g_folder.private_folders) {
        if (inside(name, folder)) {
            return true;
        }
    }
    return false;
}

// Reads what inotify has; false when nothing was there. When the queue
// overflowed, notices were lost: every folder is watched anew and the change
// has no name ("*"). link_changed: the link that root is was made, removed
// or renamed over.
bool read_events(std::vector<std::string>& names, bool& root_gone, bool& ancestor_changed, bool& link_changed)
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
                watch_all();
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
            if (event->wd == g_folder.link_parent && event->len > 0 && g_folder.link_name == event->name) {
                link_changed = true;
            }
            auto folder = g_folder.folders.find(event->wd);
            if (folder == g_folder.folders.end()) {
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                if (folder->second.name.empty()) {
                    root_gone = true;
                }
                continue;
            }
            if (event->mask & IN_IGNORED) {
                forget_folder(folder);
                continue;
            }
            std::string name = event->len > 0 ? joined(folder->second.name, event->name) : folder->second.name;
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && (event->mask & IN_ISDIR)) {
                watch_tree(name);
            }
            if (in_private_folder(name)) {
                if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) && (event->mask & IN_ISDIR)) {
                    g_folder.private_folders.erase(name);
                }
                continue;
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
    watch_all();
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
    bool link_changed = false;
    bool any = read_events(names, root_gone, ancestor_changed, link_changed);
    if (!g_folder.gone && link_changed && is_folder(g_folder.root)) {
        struct stat info;
        if (stat(g_folder.root.c_str(), &info) == 0 && Folder_Id{info.st_dev, info.st_ino} != g_folder.root_id) {
            // The link leads to another folder now: as a folder renamed
            // into the place of the one watched.
            forget_watches();
            g_folder.written.clear();
            watch_all();
            return FOLDER_BACK;
        }
    }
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
            watch_all();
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

bool folder_watch_incomplete()
{
    return g_folder.incomplete;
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

// As the watch walks: each folder once, a link never followed, the private
// copies left out, an interrupt or MOST_FOLDERS folders the end.
void list_tree(const std::string& dir, std::vector<std::string>& names)
{
    std::deque<std::string> folders = {""};
    std::set<Folder_Id> seen;
    std::string root = without_trailing_slash(dir.empty() ? "." : dir);
    std::size_t walked = 0;
    while (!folders.empty() && walked < MOST_FOLDERS && !interrupted()) {
        std::string relative = folders.front();
        folders.pop_front();
        ++walked;
        std::string path = relative.empty() ? root : root + "/" + relative;
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !seen.insert(Folder_Id{info.st_dev, info.st_ino}).second) {
            continue;
        }
        DIR* folder = opendir(path.c_str());
        if (folder == nullptr) {
            continue;
        }
        while (dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            std::string inside_name = joined(relative, name);
            std::string inside_path = root + "/" + inside_name;
            if (lstat(inside_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                if (is_private_folder(inside_path)) {
                    continue;
                }
                folders.push_back(inside_name);
            }
            names.push_back(inside_name);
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
// mkdtemp's six characters.
const char MADE_NAME_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The private folders this process made, and the owner file of each, held
// open and locked until the folder is removed.
std::map<std::string, int> g_private_locks;

// Exactly a name that make_private_folder gives: the prefix, a process
// number, '-' and what mkdtemp put in place of XXXXXX.
bool is_private_name(const std::string& name)
{
    std::size_t at = sizeof PRIVATE_PREFIX - 1;
    if (name.compare(0, at, PRIVATE_PREFIX) != 0) {
        return false;
    }
    std::size_t digits = at;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
        ++digits;
    }
    return digits > at && digits + 7 == name.size() && name[digits] == '-' &&
           name.find_first_not_of(MADE_NAME_CHARACTERS, digits + 1) == std::string::npos;
}

// The private folders that runs which were killed left behind: a folder is
// removed only when it is named as this program names them, is this user's,
// holds the owner file, and nobody holds that file's lock (the lock goes
// with its holder, whatever ended it; a process number would not tell, as
// the owner may run where numbers are counted apart, in a container that
// shares the temporary folder). Anything else is never touched.
void remove_stale_private_folders(const std::string& base)
{
    DIR* folder = opendir(base.c_str());
    if (folder == nullptr) {
        return;
    }
    std::vector<std::string> named;
    while (dirent* entry = readdir(folder)) {
        if (is_private_name(entry->d_name)) {
            named.push_back(base + "/" + entry->d_name);
        }
    }
    closedir(folder);
    for (const std::string& path : named) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
            continue;
        }
        int owner = open((path + "/" + OWNER_FILE).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (owner < 0) {
            continue;
        }
        if (fstat(owner, &info) == 0 && S_ISREG(info.st_mode) && flock(owner, LOCK_EX | LOCK_NB) == 0) {
            remove_tree(path);
        }
        close(owner);
    }
}

} // namespace

// The owner file is made under another name, locked, then renamed into
// place: whoever finds it by its name finds it locked.
bool make_private_folder(std::string& path)
{
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    remove_stale_private_folders(base);
    std::string pattern = base + "/" + PRIVATE_PREFIX + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        return false;
    }
    std::string owner = pattern + "/" + OWNER_FILE;
    std::string making = owner + "-new";
    int fd = open(making.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(making.c_str(), owner.c_str()) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        remove_tree(pattern);
        return false;
    }
    path = pattern;
    g_private_locks[path] = fd;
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
    // A private folder of this process: its lock goes with it.
    auto lock = g_private_locks.find(path);
    if (lock != g_private_locks.end()) {
        close(lock->second);
        g_private_locks.erase(lock);
    }
}

std::size_t g_most_watched_folders = MOST_FOLDERS;
