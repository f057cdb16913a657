// What this user's runs of the program share: a folder of the user's own in
// which each run that holds a module keeps its record, and the few file
// operations the record needs. Paths come and go as UTF-8 and are handed to
// the system as UTF-16.
#include "os_services.h"

#include "wide_text.h"

#include <windows.h>


bool shared_state_folder(std::string& path)
{
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
        return false;
    }
    std::wstring folder = std::wstring(base, length) + L"tarnwhistle-shared";
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    path = utf8_of(folder.c_str(), static_cast<int>(folder.size()));
    return true;
}

std::string real_folder_path(const std::string& dir)
{
    std::wstring named = wide_of(dir.empty() ? "." : dir);
    wchar_t full[32768];
    DWORD length = GetFullPathNameW(named.c_str(), 32768, full, nullptr);
    if (length == 0 || length >= 32768) {
        return dir;
    }
    wchar_t longer[32768];
    DWORD long_length = GetLongPathNameW(full, longer, 32768);
    std::wstring path = long_length > 0 && long_length < 32768 ? std::wstring(longer, long_length)
                                                               : std::wstring(full, length);
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    // The system does not tell names apart by case: neither does the record.
    if (!path.empty()) {
        std::wstring upper(path.size(), L'\0');
        if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, path.c_str(), static_cast<int>(path.size()), &upper[0],
                         static_cast<int>(upper.size())) == static_cast<int>(path.size())) {
            path = upper;
        }
    }
    return utf8_of(path.c_str(), static_cast<int>(path.size()));
}

std::intptr_t open_for_appending(const std::string& path)
{
    HANDLE file = CreateFileW(wide_of(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
}

bool append_to_open(std::intptr_t file, const std::string& bytes)
{
    DWORD written = 0;
    return file != -1 &&
           WriteFile(reinterpret_cast<HANDLE>(file), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

void close_appending(std::intptr_t file)
{
    if (file != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(file));
    }
}

bool file_writer_gone(const std::string& path)
{
    // Opened to be read by nobody else that writes: refused while a writer
    // holds it.
    HANDLE file = CreateFileW(wide_of(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError() != ERROR_SHARING_VIOLATION;
    }
    CloseHandle(file);
    return true;
}

bool replace_file(const std::string& from, const std::string& to)
{
    return MoveFileExW(wide_of(from).c_str(), wide_of(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}


// Wine keeps the write times of the system below it, which may lie a tick
// of that system's clock before Windows' own.
const long long WRITE_TIME_LAG_NS = 10000000;

bool library_still_loaded(const std::string& file)
{
    HMODULE library = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, wide_of(file).c_str(), &library) != 0 &&
           library != nullptr;
}

bool is_folder_not_link(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(wide_of(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}


void list_folder(const std::string& dir, std::vector<std::string>& names)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide_of(dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(utf8_of(name.c_str(), static_cast<int>(name.size())));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}


unsigned long this_process_id()
{
    return GetCurrentProcessId();
}
