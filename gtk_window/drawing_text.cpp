/*
 * Turns Shift_JIS bytes into UTF-8 one character at a time: bytes under 0x80 pass through, a lead
 * byte followed by a trail byte converts as a pair, and any other byte converts alone, all through
 * one CP932 iconv descriptor opened on first use.
 */
#include "drawing_text.h"

#include <iconv.h>

#include <cstring>

namespace {

const char REPLACEMENT[] = "\xef\xbf\xbd"; // U+FFFD

bool is_lead_byte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}

bool is_trail_byte(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0xfc && byte != 0x7f;
}

iconv_t g_code_page = reinterpret_cast<iconv_t>(-1);

// Appends the UTF-8 form of one character; false when it has none.
bool append_character(const char* bytes, std::size_t length, std::string& out)
{
    if (g_code_page == reinterpret_cast<iconv_t>(-1)) {
        // A failed open leaves -1, so it is tried again at the next character.
        g_code_page = iconv_open("UTF-8", "CP932");
        if (g_code_page == reinterpret_cast<iconv_t>(-1)) {
            return false;
        }
    }
    // The reset clears any state left by an earlier failed conversion.
    iconv(g_code_page, nullptr, nullptr, nullptr, nullptr);
    char input[2];
    std::memcpy(input, bytes, length);
    char* in = input;
    std::size_t in_left = length;
    char output[8];
    char* next = output;
    std::size_t room = sizeof output;
    // A pair iconv takes only in part counts as failed too.
    if (iconv(g_code_page, &in, &in_left, &next, &room) == static_cast<std::size_t>(-1) || in_left != 0) {
        return false;
    }
    out.append(output, static_cast<std::size_t>(next - output));
    return true;
}

} // namespace

std::string shift_jis_for_drawing(std::string_view bytes)
{
    std::string out;
    // 100 bytes reserve 150, as a two-byte character takes up to three UTF-8 bytes.
    out.reserve(bytes.size() * 3 / 2);
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        bool pair = is_lead_byte(byte) && i + 1 < bytes.size() &&
                    is_trail_byte(static_cast<unsigned char>(bytes[i + 1]));
        std::size_t length = pair ? 2 : 1;
        if (!append_character(bytes.data() + i, length, out)) {
            // A failed pair gives two U+FFFD, one for each byte, so no byte goes unaccounted.
            for (std::size_t n = 0; n < length; ++n) {
                out += REPLACEMENT;
            }
        }
        i += length;
    }
    return out;
}
