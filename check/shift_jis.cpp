/*
 * Classifies Shift_JIS bytes into characters and makes text readable. readable_text gathers runs
 * of valid printable characters and converts each run through shift_jis_to_utf8. Each byte that
 * starts no such character is written as \xNN, and a new run begins after it. readable_utf8 does
 * the same for UTF-8 with its own well-formedness check and copies valid characters unchanged.
 * first_invalid_shift_jis reports where the same character test first fails.
 */
#include "shift_jis.h"

#include "os_services.h"

#include <cstdio>

namespace {

bool is_lead_byte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool is_trail_byte(unsigned char byte)
{
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

bool is_single_byte(unsigned char byte)
{
    return byte < 0x80 || (byte >= 0xA1 && byte <= 0xDF);
}

// The length of the valid character at offset, or 0 when there is none.
std::size_t character_length(std::string_view bytes, std::size_t offset)
{
    unsigned char byte = static_cast<unsigned char>(bytes[offset]);
    // The single-byte test comes first. Bytes such as 0x80, 0xA0 and 0xFD to 0xFF are neither
    // single nor lead bytes and give 0, as does a lead byte at the very end.
    if (is_single_byte(byte)) {
        return 1;
    }
    if (is_lead_byte(byte) && offset + 1 < bytes.size() &&
        is_trail_byte(static_cast<unsigned char>(bytes[offset + 1]))) {
        return 2;
    }
    return 0;
}

bool is_control(unsigned char byte, bool keep_line_ends)
{
    if (keep_line_ends && (byte == '\t' || byte == '\r' || byte == '\n')) {
        return false;
    }
    return byte < 0x20 || byte == 0x7F;
}

void append_escaped(std::string& out, std::string_view bytes)
{
    for (char byte : bytes) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(byte));
        out += escape;
    }
}

// A run of valid printable characters; one at a time when the run as a
// whole does not convert, so that only the characters without a Unicode
// form are escaped.
void append_run(std::string& out, std::string_view run)
{
    std::string converted;
    // The whole run is converted in one go. The per-character fallback runs only when that fails.
    if (shift_jis_to_utf8(std::string(run), converted)) {
        out += converted;
        return;
    }
    std::size_t offset = 0;
    while (offset < run.size()) {
        // readable_text checked every character in a run, so the length here is never 0.
        std::string_view character = run.substr(offset, character_length(run, offset));
        if (shift_jis_to_utf8(std::string(character), converted)) {
            out += converted;
        } else {
            append_escaped(out, character);
        }
        offset += character.size();
    }
}

} // namespace

std::size_t first_invalid_shift_jis(std::string_view bytes)
{
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        std::size_t length = character_length(bytes, offset);
        if (length == 0) {
            // For "A" followed by a lead byte with nothing after it, this returns 1.
            return offset;
        }
        offset += length;
    }
    return std::string_view::npos;
}

namespace {

// The length of the valid UTF-8 character at offset, or 0 when there is none
// (a stray continuation byte, a character cut short, an overlong form, a
// surrogate, or beyond U+10FFFF).
std::size_t utf8_length(std::string_view bytes, std::size_t offset)
{
    unsigned char lead = static_cast<unsigned char>(bytes[offset]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // The second byte's range rules out overlong forms after E0 and F0, surrogates after ED, and
    // anything past U+10FFFF after F4. Later bytes may be any continuation byte from 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF never lead a character.
        return 0;
    }
    if (offset + length > bytes.size()) {
        return 0;
    }
    for (std::size_t n = 1; n < length; ++n) {
        unsigned char byte = static_cast<unsigned char>(bytes[offset + n]);
        if (byte < (n == 1 ? low : 0x80) || byte > (n == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string readable_utf8(std::string_view bytes)
{
    std::string out;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        std::size_t length = utf8_length(bytes, offset);
        if (length == 0 || (length == 1 && is_control(static_cast<unsigned char>(bytes[offset]), false))) {
            // Only one byte is escaped, so decoding resumes at the next byte, which may start a
            // valid character.
            append_escaped(out, bytes.substr(offset, 1));
            ++offset;
            continue;
        }
        out.append(bytes.substr(offset, length));
        offset += length;
    }
    return out;
}

std::string readable_system_text(std::string_view bytes)
{
    return readable_utf8(path_from_local(std::string(bytes)));
}

std::string readable_text(std::string_view bytes, bool keep_line_ends)
{
    std::string out;
    std::size_t run_start = 0;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        std::size_t length = character_length(bytes, offset);
        // Only single bytes are tested as controls; two-byte characters never are.
        if (length > 0 && !(length == 1 && is_control(static_cast<unsigned char>(bytes[offset]), keep_line_ends))) {
            offset += length;
            continue;
        }
        // An invalid or control byte closes the run before it and is escaped alone. A lead byte
        // whose trail fails is escaped without the trail, which is then examined again.
        append_run(out, bytes.substr(run_start, offset - run_start));
        append_escaped(out, bytes.substr(offset, 1));
        ++offset;
        run_start = offset;
    }
    // The run left after the last escaped byte; it is the whole input when nothing was escaped.
    append_run(out, bytes.substr(run_start, offset - run_start));
    return out;
}
