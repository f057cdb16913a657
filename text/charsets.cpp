/*
 * Decodes Shift_JIS and UTF-8 text one character at a time and turns it into UTF-8 or UTF-16.
 * decode_character picks the decoder for the charset, and each result carries the code point, the
 * bytes used and whether the character is named. Callers step by that length, so a scan always
 * moves forward. A byte that cannot be decoded gives one replacement character for that single
 * byte. charset_named maps a charset label to the enum, with a blank label meaning Shift_JIS.
 */
#include "charsets.h"

#include "shift_jis_table.h"

namespace {

bool is_shift_jis_lead(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool is_shift_jis_trail(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

Decoded_Character not_text()
{
    // Uses exactly one byte, so a scan resumes at the very next byte.
    return {REPLACEMENT_CHARACTER, 1, false, false};
}

Decoded_Character decode_shift_jis(std::string_view text, std::size_t offset)
{
    unsigned char byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
        return {byte, 1, true, true};
    }
    // 0xA1 maps to U+FF61 and each later byte to the next code point, so 0xDF gives U+FF9F.
    if (byte >= 0xA1 && byte <= 0xDF) { // half-width katakana
        return {char32_t(0xFF61 + (byte - 0xA1)), 1, true, true};
    }
    // A lead at the last byte has no trail and is bad on its own.
    if (!is_shift_jis_lead(byte) || offset + 1 >= text.size()) {
        return not_text();
    }
    unsigned char trail = static_cast<unsigned char>(text[offset + 1]);
    if (!is_shift_jis_trail(trail)) {
        return not_text();
    }
    // Leads 0x81–0x9F take rows 0–30, and 0xE0 carries on at row 31, so 0xFC is row 59; the column
    // trail−0x40 runs up to 0xBC.
    int row = byte <= 0x9F ? byte - 0x81 : byte - 0xE0 + (0x9F - 0x81 + 1);
    char16_t code = SHIFT_JIS_PAIRS[row][trail - 0x40];
    // A zero entry is a well-formed pair with no mapping: it still uses two bytes but is not
    // named.
    return {code != 0 ? char32_t(code) : REPLACEMENT_CHARACTER, 2, true, code != 0};
}

Decoded_Character decode_utf8(std::string_view text, std::size_t offset)
{
    unsigned char lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80) {
        return {lead, 1, true, true};
    }
    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    // 0xC0 and 0xC1 fall to the else branch, since they could only start overlong two-byte forms;
    // 0xF5 and up also fall there.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        return not_text();
    }
    // A sequence cut off by the end gives a replacement for its lead alone; the bytes after it
    // then decode one by one as bad bytes.
    if (length > text.size() - offset) {
        return not_text();
    }
    for (std::size_t n = 1; n < length; ++n) {
        unsigned char byte = static_cast<unsigned char>(text[offset + n]);
        // Only the second byte has the narrowed range; E0 9F 80 fails because 0x9F is below 0xA0.
        if (byte < (n == 1 ? low : 0x80) || byte > (n == 1 ? high : 0xBF)) {
            return not_text();
        }
        code = (code << 6) | (byte & 0x3Fu);
    }
    return {code, length, true, true};
}

char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Folds only ASCII letters, so other bytes must match exactly.
bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t n = 0; n < a.size(); ++n) {
        if (lower_ascii(a[n]) != lower_ascii(b[n])) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text)
{
    const char* blanks = " \t";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return std::string_view();
    }
    std::size_t last = text.find_last_not_of(blanks);
    // Trims spaces and tabs only.
    return text.substr(first, last - first + 1);
}

// Picks one to four bytes by range: U+3042 is below 0x10000 and becomes E3 81 82.
void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}


} // namespace

std::size_t utf16_units(char32_t code, char16_t units[2])
{
    // U+1F600 minus 0x10000 is 0xF600, which gives D83D then DE00.
    if (code < 0x10000) {
        units[0] = char16_t(code);
        return 1;
    }
    code -= 0x10000;
    units[0] = char16_t(0xD800 + (code >> 10));
    units[1] = char16_t(0xDC00 + (code & 0x3FF));
    return 2;
}

Charset_Reading charset_named(std::string_view name)
{
    std::string_view value = trimmed(name);
    if (value.empty()) {
        // A blank label is accepted as Shift_JIS; an unknown label also gives Shift_JIS, but
        // marked as not accepted.
        return {CHARSET_SHIFT_JIS, true};
    }
    if (same_name(value, "UTF-8")) {
        return {CHARSET_UTF8, true};
    }
    for (std::string_view alias : {"Shift_JIS", "Windows-31J", "CP932", "MS932", "x-sjis"}) {
        if (same_name(value, alias)) {
            return {CHARSET_SHIFT_JIS, true};
        }
    }
    return {CHARSET_SHIFT_JIS, false};
}

const char* charset_name(Text_Charset charset)
{
    // Any charset other than UTF-8 is named Shift_JIS.
    return charset == CHARSET_UTF8 ? "UTF-8" : "Shift_JIS";
}

Decoded_Character decode_character(Text_Charset charset, std::string_view text, std::size_t offset)
{
    // An offset at or past the end gives a bad one-byte result and is never read.
    if (offset >= text.size()) {
        return not_text();
    }
    return charset == CHARSET_UTF8 ? decode_utf8(text, offset) : decode_shift_jis(text, offset);
}

std::size_t first_not_text(Text_Charset charset, std::string_view text)
{
    std::size_t offset = 0;
    while (offset < text.size()) {
        Decoded_Character character = decode_character(charset, text, offset);
        // Stops at unmapped Shift_JIS pairs too, not only at malformed bytes.
        if (!character.named) {
            return offset;
        }
        offset += character.length;
    }
    return std::string_view::npos;
}

std::string utf8_of_text(Text_Charset charset, std::string_view text)
{
    // Valid UTF-8 is returned as it is; any bad byte sends the whole text through the decoder.
    if (charset == CHARSET_UTF8 && first_not_text(charset, text) == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    // Two Shift_JIS bytes become three UTF-8 bytes, hence the extra half; this only sizes the
    // buffer ahead.
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t offset = 0; offset < text.size();) {
        Decoded_Character character = decode_character(charset, text, offset);
        append_utf8(out, character.code_point);
        offset += character.length;
    }
    return out;
}

std::u16string utf16_of_text(Text_Charset charset, std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        Decoded_Character character = decode_character(charset, text, offset);
        char16_t units[2];
        // Appends one unit, or two for a surrogate pair.
        out.append(units, utf16_units(character.code_point, units));
        offset += character.length;
    }
    return out;
}

std::string utf8_of_utf16(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t n = 0; n < text.size(); ++n) {
        char32_t code = text[n];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (code >= 0xD800 && code <= 0xDBFF && n + 1 < text.size() && text[n + 1] >= 0xDC00 &&
            text[n + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[n + 1] - 0xDC00);
            ++n;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = REPLACEMENT_CHARACTER;
        }
        append_utf8(out, code);
    }
    return out;
}
