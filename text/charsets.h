// The two charsets the program reads: Shift_JIS (as Windows' code page 932
// has it, but for the five single bytes 0x80, 0xA0 and 0xFD-0xFF, which
// Windows maps to characters of no meaning and which are not text here), in
// which every request and every text of the program's own is written, and
// UTF-8, which an answer may use when it says so. One decoder for both, used
// by every window and by the checker: a byte that is not text becomes
// U+FFFD, and nothing is ever read past the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum Text_Charset { CHARSET_SHIFT_JIS, CHARSET_UTF8 };

// What a "Charset:" value names. Names of the Shift_JIS family (Shift_JIS,
// Windows-31J, CP932, MS932, x-sjis) and UTF-8, in any case, with blanks
// around them, are known; anything else is read as Shift_JIS, and known is
// false. An empty value is no name: Shift_JIS, known.
struct Charset_Reading {
    Text_Charset charset;
    bool known;
};
Charset_Reading charset_named(std::string_view name);

// The charset's usual name: "Shift_JIS" or "UTF-8".
const char* charset_name(Text_Charset charset);

// One character read at an offset below the text's size. length is at
// least 1 and never reaches past the end. well_formed is false for a byte
// that does not begin a character of the charset (a stray byte, a lead byte
// without its trail, an overlong or cut-short UTF-8 form): length is 1 and
// code_point U+FFFD then. named is false for that, and also for a
// well-formed Shift_JIS pair that names no character (its two bytes give
// one U+FFFD): only a named character is text.
struct Decoded_Character {
    char32_t code_point;
    std::size_t length;
    bool well_formed;
    bool named;
};
Decoded_Character decode_character(Text_Charset charset, std::string_view text, std::size_t offset);

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The offset of the first byte that is not part of a named character, or
// npos when the whole text is text.
std::size_t first_not_text(Text_Charset charset, std::string_view text);

// The text as UTF-8 and as UTF-16, character by character.
std::string utf8_of_text(Text_Charset charset, std::string_view text);
std::u16string utf16_of_text(Text_Charset charset, std::string_view text);

// The UTF-16 units of one character (one, or a surrogate pair): their count.
std::size_t utf16_units(char32_t code_point, char16_t units[2]);

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_of_utf16(std::u16string_view text);
