// Shift_JIS as the checker reads it: whether bytes form valid characters, and
// a readable UTF-8 form for the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The offset of the first byte that does not begin a valid Shift_JIS
// character (a lone byte, a lead byte without its trail byte), or npos when
// all of them do.
std::size_t first_invalid_shift_jis(std::string_view bytes);

// The bytes as UTF-8 for reading: Shift_JIS characters as themselves, and
// every control byte, invalid byte or character without a Unicode form as
// \xNN; with keep_line_ends, tabs, CRs and LFs stay as they are. Not
// reversible; the raw bytes are.
std::string readable_text(std::string_view bytes, bool keep_line_ends = false);

// UTF-8 for reading: valid characters as themselves, every control byte
// and every byte that is no part of a valid character as \xNN.
std::string readable_utf8(std::string_view bytes);

// The system's text (a path, a directory, as the system gave it: UTF-8 on
// POSIX, the ANSI code page on Windows) as readable UTF-8. Paths are the
// system's, never the module's Shift_JIS.
std::string readable_system_text(std::string_view bytes);
