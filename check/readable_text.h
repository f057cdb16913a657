// Texts as the checker shows them in its reports: readable UTF-8 in which
// nothing is hidden. Every control byte, every byte that is no part of a
// character and every Shift_JIS pair without a character is written \xNN;
// with keep_line_ends, tabs, CRs and LFs stay as they are. Not reversible;
// the raw bytes are.
#pragma once

#include "charsets.h"

#include <string>
#include <string_view>

std::string readable_text(std::string_view bytes, bool keep_line_ends = false,
                          Text_Charset charset = CHARSET_SHIFT_JIS);

// UTF-8 as readable UTF-8.
std::string readable_utf8(std::string_view bytes);

// The system's local text (the directory text that load gets: the bytes
// on POSIX, the ANSI code page on Windows) as readable UTF-8. It is the
// system's, never the module's. Paths as the program keeps them are UTF-8
// already: readable_utf8.
std::string readable_system_text(std::string_view bytes);
