// Watching a folder and the folders under it with ReadDirectoryChangesW,
// following the folder when it is removed and made again; and the file
// operations of the watch: write times, private folders, copies.
#include "os_services.h"

#include "platform.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Folder_Watch {
    std::string root; // without a trailing backslash
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped = {};
    bool pending = false;
    // A change notice on the folder's parent, for the folder itself going
    // (its removal does not always end the read on the folder); and while
    // the folder is gone, one on its nearest ancestor that is there, for the
    // folder to be made again.
    HANDLE parent = INVALID_HANDLE_VALUE;
    HANDLE ancestor = INVALID_HANDLE_VALUE;
    bool gone = false;
};

Folder_Watch g_folder;
alignas(DWORD) char g_buffer[64 * 1024];

bool is_folder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string utf8_of(const wchar_t* text, int length)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    }
    return out;
}

bool start_read()
{
    ResetEvent(g_folder.event);
    g_folder.overlapped = OVERLAPPED{};
    g_folder.overlapped.hEvent = g_folder.event;
    g_folder.pending = ReadDirectoryChangesW(g_folder.folder, g_buffer, sizeof g_buffer, TRUE,
                                             FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                                 FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                                                 FILE_NOTIFY_CHANGE_CREATION,
                                             nullptr, &g_folder.overlapped, nullptr) != 0;
    return g_folder.pending;
}

void close_folder()
{
    if (g_folder.folder != INVALID_HANDLE_VALUE) {
        CancelIo(g_folder.folder);
        CloseHandle(g_folder.folder);
        g_folder.folder = INVALID_HANDLE_VALUE;
    }
    g_folder.pending = false;
}

void close_notice(HANDLE& notice)
{
    if (notice != INVALID_HANDLE_VALUE) {
        FindCloseChangeNotification(notice);
        notice = INVALID_HANDLE_VALUE;
    }
}

void close_ancestor()
{
    close_notice(g_folder.ancestor);
}

std::string parent_of(const std::string& path)
{
    std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut < 3) {
        return path.substr(0, 3);
    }
    return path.substr(0, cut);
}

bool signalled(HANDLE notice)
{
    if (notice == INVALID_HANDLE_VALUE || WaitForSingleObject(notice, 0) != WAIT_OBJECT_0) {
        return false;
    }
    FindNextChangeNotification(notice);
    return true;
}

// Whether neither the read on the folder nor the notice on its parent has
// anything to tell: one wait for both, as the watch asks after every call of
// the module and mostly hears nothing.
bool nothing_told()
{
    HANDLE notices[2] = {g_folder.event, g_folder.parent};
    DWORD count = g_folder.parent == INVALID_HANDLE_VALUE ? 1 : 2;
    return WaitForMultipleObjects(count, notices, FALSE, 0) == WAIT_TIMEOUT;
}

bool open_folder()
{
    close_notice(g_folder.parent);
    g_folder.parent = FindFirstChangeNotificationA(parent_of(g_folder.root).c_str(), FALSE, FILE_NOTIFY_CHANGE_DIR_NAME);
    g_folder.folder = CreateFileA(g_folder.root.c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (g_folder.folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (!start_read()) {
        close_folder();
        return false;
    }
    return true;
}

// The folder is not there: a notice on the nearest ancestor that is.
void wait_for_root()
{
    close_folder();
    close_notice(g_folder.parent);
    close_ancestor();
    std::string ancestor = g_folder.root;
    do {
        std::string up = parent_of(ancestor);
        if (up == ancestor) {
            break;
        }
        ancestor = up;
    } while (!is_folder(ancestor));
    g_folder.ancestor = FindFirstChangeNotificationA(ancestor.c_str(), TRUE, FILE_NOTIFY_CHANGE_DIR_NAME);
}

void add_names(DWORD count, std::vector<std::string>& names)
{
    if (count == 0) {
        // More changes than the buffer holds: no names, but a change.
        if (std::find(names.begin(), names.end(), "*") == names.end()) {
            names.push_back("*");
        }
        return;
    }
    for (DWORD at = 0; at < count;) {
        const FILE_NOTIFY_INFORMATION* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(g_buffer + at);
        std::string name = utf8_of(info->FileName, static_cast<int>(info->FileNameLength / sizeof(wchar_t)));
        std::replace(name.begin(), name.end(), '\\', '/');
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
        if (info->NextEntryOffset == 0) {
            break;
        }
        at += info->NextEntryOffset;
    }
}

// Whether the folder open for the watch is still the one its path names.
bool still_the_folder()
{
    BY_HANDLE_FILE_INFORMATION open_one = {};
    BY_HANDLE_FILE_INFORMATION named_one = {};
    if (!GetFileInformationByHandle(g_folder.folder, &open_one)) {
        return true;
    }
    HANDLE named = CreateFileA(g_folder.root.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return true;
    }
    bool known = GetFileInformationByHandle(named, &named_one) != 0;
    CloseHandle(named);
    return !known || (open_one.dwVolumeSerialNumber == named_one.dwVolumeSerialNumber &&
                      open_one.nFileIndexHigh == named_one.nFileIndexHigh &&
                      open_one.nFileIndexLow == named_one.nFileIndexLow);
}

} // namespace

const bool NOTICES_COME_LATE = true;

bool folder_watch_start(const std::string& dir, std::string& error)
{
    folder_watch_stop();
    g_folder.root = dir.empty() ? std::string(".") : dir;
    while (g_folder.root.size() > 3 && (g_folder.root.back() == '\\' || g_folder.root.back() == '/')) {
        g_folder.root.pop_back();
    }
    g_folder.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (g_folder.event == nullptr || !open_folder()) {
        error = library_load_error();
        folder_watch_stop();
        return false;
    }
    return true;
}

Folder_Event folder_watch_take(std::vector<std::string>& names)
{
    if (g_folder.event == nullptr) {
        return FOLDER_QUIET;
    }
    if (g_folder.gone) {
        signalled(g_folder.ancestor);
        if (is_folder(g_folder.root) && open_folder()) {
            close_ancestor();
            g_folder.gone = false;
            return FOLDER_BACK;
        }
        return FOLDER_QUIET;
    }
    if (g_folder.pending && nothing_told()) {
        return FOLDER_QUIET;
    }
    bool any = false;
    while (g_folder.pending && WaitForSingleObject(g_folder.event, 0) == WAIT_OBJECT_0) {
        DWORD count = 0;
        bool read = GetOverlappedResult(g_folder.folder, &g_folder.overlapped, &count, FALSE) != 0;
        g_folder.pending = false;
        if (!read) {
            break;
        }
        add_names(count, names);
        any = true;
        start_read();
    }
    bool parent_changed = signalled(g_folder.parent);
    if (!g_folder.pending || ((any || parent_changed) && !is_folder(g_folder.root))) {
        g_folder.gone = true;
        wait_for_root();
        return FOLDER_GONE;
    }
    if (parent_changed && !still_the_folder()) {
        // Moved away, and another folder renamed into its place: the open
        // folder is the one that went. The one there now is watched.
        close_folder();
        if (open_folder()) {
            return FOLDER_BACK;
        }
        g_folder.gone = true;
        wait_for_root();
        return FOLDER_GONE;
    }
    return any ? FOLDER_CHANGED : FOLDER_QUIET;
}

bool folder_watch_still_written(const std::string& name)
{
    std::string path = g_folder.root + "\\" + name;
    std::replace(path.begin(), path.end(), '/', '\\');
    // Sharing reading alone: refused while a writer holds the file open.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        long long written = 0;
        return GetLastError() == ERROR_SHARING_VIOLATION &&
               (!file_write_time_ns(path, written) ||
                wall_clock_ns() - written < static_cast<long long>(WRITER_IDLE_MS) * 1000000);
    }
    CloseHandle(file);
    return false;
}

bool open_for_writing_here(const std::string&)
{
    return false;
}

void list_tree(const std::string& dir, std::vector<std::string>& names)
{
    std::string root = dir.empty() ? std::string(".") : dir;
    while (root.size() > 3 && (root.back() == '\\' || root.back() == '/')) {
        root.pop_back();
    }
    std::vector<std::string> folders = {""};
    while (!folders.empty()) {
        std::string relative = folders.back();
        folders.pop_back();
        std::string inside = relative;
        std::replace(inside.begin(), inside.end(), '/', '\\');
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((root + "\\" + (inside.empty() ? "" : inside + "\\") + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            continue;
        }
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") {
                continue;
            }
            std::string entry = relative.empty() ? name : relative + "/" + name;
            names.push_back(entry);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                folders.push_back(entry);
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
}

bool link_folder_entries(const std::string&, const std::string&, const std::string&)
{
    return true;
}

int folder_watch_handles(std::intptr_t handles[2])
{
    int count = 0;
    if (g_folder.gone) {
        if (g_folder.ancestor != INVALID_HANDLE_VALUE) {
            handles[count++] = reinterpret_cast<std::intptr_t>(g_folder.ancestor);
        }
        return count;
    }
    if (g_folder.event != nullptr) {
        handles[count++] = reinterpret_cast<std::intptr_t>(g_folder.event);
    }
    if (g_folder.parent != INVALID_HANDLE_VALUE) {
        handles[count++] = reinterpret_cast<std::intptr_t>(g_folder.parent);
    }
    return count;
}

void folder_watch_stop()
{
    close_folder();
    close_notice(g_folder.parent);
    close_ancestor();
    if (g_folder.event != nullptr) {
        CloseHandle(g_folder.event);
    }
    g_folder = Folder_Watch();
}

namespace {

typedef void(WINAPI* System_Time_Fn)(LPFILETIME);

// The precise clock where the system has it (Windows 8 and later), found at
// run time so that the program still starts on earlier Windows; the clock of
// the system's timer tick elsewhere.
System_Time_Fn system_time_function()
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC precise = kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
    return precise != nullptr ? reinterpret_cast<System_Time_Fn>(reinterpret_cast<void (*)()>(precise))
                              : GetSystemTimeAsFileTime;
}

} // namespace

long long wall_clock_ns()
{
    static const System_Time_Fn system_time = system_time_function();
    FILETIME now;
    system_time(&now);
    ULARGE_INTEGER value;
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    // 100 ns steps since 1601.
    return static_cast<long long>(value.QuadPart - 116444736000000000ULL) * 100;
}

bool file_write_time_ns(const std::string& path, long long& ns)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    ULARGE_INTEGER value;
    value.LowPart = data.ftLastWriteTime.dwLowDateTime;
    value.HighPart = data.ftLastWriteTime.dwHighDateTime;
    ns = static_cast<long long>(value.QuadPart - 116444736000000000ULL) * 100;
    return true;
}

unsigned long long monotonic_ms()
{
    return GetTickCount64();
}

namespace {

const char PRIVATE_PREFIX[] = "tarnwhistle-";

bool process_gone(DWORD pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// The private folders of runs that were killed: named by a process that is
// gone. A folder of a process that runs (this program or another) stays.
void remove_stale_private_folders(const std::string& base)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((base + PRIVATE_PREFIX + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::string> stale;
    do {
        std::string name = found.cFileName;
        char* end = nullptr;
        unsigned long pid = std::strtoul(name.c_str() + sizeof PRIVATE_PREFIX - 1, &end, 10);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && pid > 0 && end != nullptr && *end == '-' &&
            process_gone(static_cast<DWORD>(pid))) {
            stale.push_back(base + name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    for (const std::string& path : stale) {
        remove_tree(path);
    }
}

} // namespace

bool make_private_folder(std::string& path)
{
    char base[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH) {
        return false;
    }
    remove_stale_private_folders(base);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = std::string(base) + PRIVATE_PREFIX + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetTickCount64() + attempt);
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path = candidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

bool make_folder(const std::string& path)
{
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool copy_file(const std::string& from, const std::string& to)
{
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

void remove_tree(const std::string& path)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") {
                continue;
            }
            std::string inside = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(inside);
            } else {
                SetFileAttributesA(inside.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(inside.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}
