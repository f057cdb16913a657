// Watching a folder and the folders under it with ReadDirectoryChangesW,
// following the folder when it is removed and made again; and the file
// operations of the watch: write times, private folders, copies. Paths come
// and go as UTF-8 and are kept and used as UTF-16: a file named in any
// script is watched, listed and opened, whatever the ANSI code page.
#include "os_services.h"

#include "platform.h"
#include "wide_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct Folder_Watch {
    std::wstring root; // without a trailing backslash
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

bool is_folder(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A path from the portable code ('/' or '\\' between folders) as the system's.
std::wstring system_path(const std::string& utf8)
{
    std::wstring path = wide_of(utf8);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

// The path without the separators at its end (a drive's root keeps its own).
std::wstring without_trailing_separator(std::wstring path)
{
    if (path.empty()) {
        path = L".";
    }
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

// A system time (100 ns steps since 1601) as nanoseconds since 1970.
long long ns_since_1970(const FILETIME& time)
{
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<long long>(value.QuadPart - 116444736000000000ULL) * 100;
}

bool write_time_of(const std::wstring& path, long long& ns)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    ns = ns_since_1970(data.ftLastWriteTime);
    return true;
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

std::wstring parent_of(const std::wstring& path)
{
    std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut < 3) {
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
    g_folder.parent = FindFirstChangeNotificationW(parent_of(g_folder.root).c_str(), FALSE, FILE_NOTIFY_CHANGE_DIR_NAME);
    g_folder.folder = CreateFileW(g_folder.root.c_str(), FILE_LIST_DIRECTORY,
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
    std::wstring ancestor = g_folder.root;
    do {
        std::wstring up = parent_of(ancestor);
        if (up == ancestor) {
            break;
        }
        ancestor = up;
    } while (!is_folder(ancestor));
    g_folder.ancestor = FindFirstChangeNotificationW(ancestor.c_str(), TRUE, FILE_NOTIFY_CHANGE_DIR_NAME);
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
    HANDLE named = CreateFileW(g_folder.root.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    g_folder.root = without_trailing_separator(system_path(dir));
    g_folder.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (g_folder.event == nullptr || !open_folder()) {
        error = library_load_error(dir);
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

bool folder_watch_incomplete()
{
    // One notice handle covers the whole tree.
    return false;
}

bool folder_watch_still_written(const std::string& name)
{
    std::wstring path = g_folder.root + L"\\" + system_path(name);
    // Sharing reading alone: refused while a writer holds the file open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        long long written = 0;
        return GetLastError() == ERROR_SHARING_VIOLATION &&
               (!write_time_of(path, written) ||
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
    std::wstring root = without_trailing_separator(system_path(dir));
    std::vector<std::string> folders = {""};
    while (!folders.empty()) {
        std::string relative = folders.back();
        folders.pop_back();
        std::wstring inside = system_path(relative);
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((root + L"\\" + (inside.empty() ? L"" : inside + L"\\") + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            continue;
        }
        do {
            std::wstring wide_name = found.cFileName;
            if (wide_name == L"." || wide_name == L"..") {
                continue;
            }
            std::string name = utf8_of(wide_name);
            std::string entry = relative.empty() ? name : relative + "/" + name;
            names.push_back(entry);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                folders.push_back(entry);
            }
        } while (FindNextFileW(search, &found));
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
    return ns_since_1970(now);
}

long long write_clock_ns()
{
    // The system time as file times take it, at the system timer's ticks.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ns_since_1970(now);
}

bool file_write_time_ns(const std::string& path, long long& ns)
{
    return write_time_of(system_path(path), ns);
}

unsigned long long monotonic_ms()
{
    return GetTickCount64();
}


namespace {

const wchar_t PRIVATE_PREFIX[] = L"tarnwhistle-";

// Every private folder holds this mark, made with the folder and held open
// by the process that made it for as long as the folder is its own, shared
// for reading alone. While the owner lives nobody can open the mark for
// deletion; once the owner is gone anybody can. A folder is taken for a
// stale one of ours only when its mark is there, says what we wrote, and
// can be opened for deletion: a folder without the mark is never touched,
// whatever its name.
const wchar_t OWNER_MARK[] = L"tarnwhistle-owner.txt";
const char OWNER_MARK_TEXT[] = "Private copies of a Tarnwhistle run: this file stays open while the run lives.\r\n";

struct Private_Folder {
    std::wstring path;
    HANDLE mark = INVALID_HANDLE_VALUE;
};

Private_Folder g_private;

// A name as a private folder is named: the prefix, a process id, a '-'.
bool private_folder_name(const std::wstring& name)
{
    const std::size_t prefix = sizeof PRIVATE_PREFIX / sizeof PRIVATE_PREFIX[0] - 1;
    if (name.compare(0, prefix, PRIVATE_PREFIX) != 0) {
        return false;
    }
    std::size_t at = prefix;
    while (at < name.size() && name[at] >= L'0' && name[at] <= L'9') {
        ++at;
    }
    return at > prefix && at < name.size() && name[at] == L'-';
}

// Whether the folder is a private folder of ours whose owner is gone.
bool abandoned_private_folder(const std::wstring& folder)
{
    HANDLE mark = CreateFileW((folder + L"\\" + OWNER_MARK).c_str(), GENERIC_READ | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (mark == INVALID_HANDLE_VALUE) {
        // No mark (not ours), or a mark held open (its owner lives).
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    char text[sizeof OWNER_MARK_TEXT] = {};
    DWORD read = 0;
    bool ours = GetFileInformationByHandle(mark, &info) &&
                !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                ReadFile(mark, text, sizeof text, &read, nullptr) && read == sizeof OWNER_MARK_TEXT - 1 &&
                std::memcmp(text, OWNER_MARK_TEXT, read) == 0;
    CloseHandle(mark);
    return ours;
}

void remove_wide_tree(const std::wstring& path)
{
    if (path == g_private.path && g_private.mark != INVALID_HANDLE_VALUE) {
        // Our own private folder goes: its mark is let go first.
        CloseHandle(g_private.mark);
        g_private = Private_Folder();
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            std::wstring inside = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A link: removed itself, never what it leads to.
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveDirectoryW(inside.c_str());
                } else {
                    DeleteFileW(inside.c_str());
                }
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_wide_tree(inside);
            } else {
                SetFileAttributesW(inside.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(inside.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

// The private folders of runs that were killed: marked as ours, and the
// mark's owner gone. A folder of a process that runs (this program or
// another) stays, and so does every folder without our mark.
void remove_stale_private_folders(const std::wstring& base)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((base + PRIVATE_PREFIX + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::wstring> stale;
    do {
        std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && private_folder_name(name) &&
            abandoned_private_folder(base + name)) {
            stale.push_back(base + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& path : stale) {
        remove_wide_tree(path);
    }
}

// The mark made in a new private folder and held open; false when it could
// not be made whole.
bool mark_private_folder(const std::wstring& folder)
{
    HANDLE mark = CreateFileW((folder + L"\\" + OWNER_MARK).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(mark, OWNER_MARK_TEXT, sizeof OWNER_MARK_TEXT - 1, &written, nullptr) ||
        written != sizeof OWNER_MARK_TEXT - 1) {
        CloseHandle(mark);
        return false;
    }
    if (g_private.mark != INVALID_HANDLE_VALUE) {
        CloseHandle(g_private.mark);
    }
    g_private.path = folder;
    g_private.mark = mark;
    return true;
}

} // namespace

bool make_private_folder(std::string& path)
{
    wchar_t base[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
        return false;
    }
    remove_stale_private_folders(base);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring candidate = std::wstring(base) + PRIVATE_PREFIX + std::to_wstring(GetCurrentProcessId()) +
                                 L"-" + std::to_wstring(GetTickCount64() + attempt);
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            if (!mark_private_folder(candidate)) {
                remove_wide_tree(candidate);
                return false;
            }
            path = utf8_of(candidate);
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
    return CreateDirectoryW(system_path(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool copy_file(const std::string& from, const std::string& to)
{
    return CopyFileW(system_path(from).c_str(), system_path(to).c_str(), FALSE) != 0;
}

void remove_tree(const std::string& path)
{
    remove_wide_tree(without_trailing_separator(system_path(path)));
}

bool read_file(const std::string& path, std::string& bytes)
{
    bytes.clear();
    HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char piece[64 * 1024];
    DWORD read = 0;
    bool whole = true;
    for (;;) {
        if (!ReadFile(file, piece, sizeof piece, &read, nullptr)) {
            whole = false;
            break;
        }
        if (read == 0) {
            break;
        }
        bytes.append(piece, read);
    }
    CloseHandle(file);
    return whole;
}

void remove_file(const std::string& path)
{
    DeleteFileW(system_path(path).c_str());
}
