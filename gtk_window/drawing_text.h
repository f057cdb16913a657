// The program's texts are Shift_JIS bytes everywhere; only drawing turns them
// into the UTF-8 that the toolkit draws.
#pragma once

#include <string>
#include <string_view>

// The bytes as UTF-8, character by character (the Windows code page 932).
// A byte that does not begin a character, or a lead byte without its trail
// byte, becomes one U+FFFD and the next byte is read afresh; a well-formed
// pair that names no character becomes two. Nothing is dropped.
std::string shift_jis_for_drawing(std::string_view bytes);
