/*
 * Turns text in a given charset into readable UTF-8, one decoded character at a time. A character
 * the decoder names that is not a control code is converted to UTF-8. Every other character has
 * its bytes written as \xNN each.
 */
#include "readable_text.h"

#include "os_services.h"

#include <cstdio>

namespace {

bool is_control(char32_t code, bool keep_line_ends)
{
    if (keep_line_ends && (code == '\t' || code == '\r' || code == '\n')) {
        return false;
    }
    return code < 0x20 || code == 0x7F;
}

void append_escaped(std::string& out, std::string_view bytes)
{
    for (char byte : bytes) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(byte));
        out += escape;
    }
}

} // namespace

std::string readable_text(std::string_view bytes, bool keep_line_ends, Text_Charset charset)
{
    std::string out;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        Decoded_Character character = decode_character(charset, bytes, offset);
        std::string_view taken = bytes.substr(offset, character.length);
        offset += character.length;
        // Escaping the bytes taken, not a code point, keeps an unnamed sequence visible byte for
        // byte.
        if (!character.named || is_control(character.code_point, keep_line_ends)) {
            append_escaped(out, taken);
        } else {
            out += utf8_of_text(charset, taken);
        }
    }
    return out;
}

std::string readable_utf8(std::string_view bytes)
{
    return readable_text(bytes, false, CHARSET_UTF8);
}

std::string readable_system_text(std::string_view bytes)
{
    // The local text is turned into UTF-8 first, then escaped as UTF-8 is.
    return readable_utf8(path_from_local(std::string(bytes)));
}
