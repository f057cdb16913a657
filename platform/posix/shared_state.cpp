// What this user's runs of the program share: a folder of the user's own in
// which each run that holds a module keeps its record, and the few file
// operations the record needs.
#include "os_services.h"
#include "owner_mark.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/file.h>
#include <time.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder that is the user's alone: made when missing, and taken only when
// it is a real folder (no link), owned by this user, that no one else may
// write to or read. It carries the program's mark, so that a watch of a
// folder that holds it (the temporary folder kept inside the module's
// folder) never walks into it.
bool private_folder_there(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        return false;
    }
    int mark = open((path + "/" + OWNER_FILE).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark >= 0) {
        close(mark);
    }
    return true;
}

} // namespace

bool shared_state_folder(std::string& path)
{
    // The session's own runtime folder where there is one; else the
    // temporary folder, under a name that carries the user's number.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime != nullptr && *runtime == '/' && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == geteuid()) {
        std::string candidate = std::string(runtime) + "/tarnwhistle";
        if (private_folder_there(candidate)) {
            path = candidate;
            return true;
        }
    }
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string candidate = base + "/tarnwhistle-shared-" + std::to_string(geteuid());
    if (!private_folder_there(candidate)) {
        return false;
    }
    path = candidate;
    return true;
}

std::string real_folder_path(const std::string& dir)
{
    char resolved[PATH_MAX];
    if (realpath(dir.empty() ? "." : dir.c_str(), resolved) == nullptr) {
        return dir;
    }
    return resolved;
}

std::intptr_t open_for_appending(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Held for as long as the file is open: a reader that can take the
        // lock for itself knows that the writer is gone.
        flock(fd, LOCK_SH | LOCK_NB);
    }
    return fd;
}

bool file_writer_gone(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    bool gone = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return gone;
}

bool replace_file(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

long long write_clock_ns()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

const long long WRITE_TIME_LAG_NS = 0;

bool library_still_loaded(const std::string& file)
{
    void* library = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return false;
    }
    dlclose(library);
    return true;
}

bool is_folder_not_link(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool append_to_open(std::intptr_t file, const std::string& bytes)
{
    return file >= 0 && write(static_cast<int>(file), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void close_appending(std::intptr_t file)
{
    if (file >= 0) {
        close(static_cast<int>(file));
    }
}



void list_folder(const std::string& dir, std::vector<std::string>& names)
{
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) {
        return;
    }
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(folder);
}


unsigned long this_process_id()
{
    return static_cast<unsigned long>(getpid());
}
