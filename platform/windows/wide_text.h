// UTF-8 and the system's UTF-16, for the Windows side of the platform: the
// paths that cross os_services.h are UTF-8 and every system call on them is
// the wide one.
#pragma once

#include "platform.h"

#include <string>

inline std::wstring wide_of(const std::string& utf8)
{
    if (utf8.empty()) {
        return std::wstring();
    }
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], size);
    }
    return out;
}

inline std::string utf8_of(const wchar_t* text, int length)
{
    if (length == 0) {
        return std::string();
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
    }
    return out;
}

inline std::string utf8_of(const std::wstring& text)
{
    return utf8_of(text.data(), static_cast<int>(text.size()));
}
