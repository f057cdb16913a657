// The decoder of both charsets on any bytes, as a module may answer them:
// every character is read within the text (the bytes are copied into a
// buffer of their own size, so a read past the end is a finding), the
// lengths add up to the whole, the UTF-16 and UTF-8 forms agree, and a UTF-8
// text with no ill-formed byte comes out as itself. The charset named by
// the bytes read as an answer is read the same way.
#include "charsets.h"
#include "shiori_event.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void check_charset(Text_Charset charset, std::string_view text)
{
    std::size_t total = 0;
    std::size_t first_bad = std::string_view::npos;
    while (total < text.size()) {
        Decoded_Character character = decode_character(charset, text, total);
        if (character.length == 0 || character.length > text.size() - total) {
            fail("a character's length reaches outside the text");
        }
        if (!character.well_formed && (character.length != 1 || character.code_point != REPLACEMENT_CHARACTER)) {
            fail("an ill-formed byte is not one U+FFFD");
        }
        if (character.code_point > 0x10FFFF || (character.code_point >= 0xD800 && character.code_point <= 0xDFFF)) {
            fail("a code point that is no character");
        }
        if (!character.named && character.code_point != REPLACEMENT_CHARACTER) {
            fail("a byte that is no character is not U+FFFD");
        }
        if (!character.named && first_bad == std::string_view::npos) {
            first_bad = total;
        }
        total += character.length;
    }
    if (first_not_text(charset, text) != first_bad) {
        fail("first_not_text disagrees with the characters read");
    }
    std::string utf8 = utf8_of_text(charset, text);
    if (utf8_of_utf16(utf16_of_text(charset, text)) != utf8) {
        fail("the UTF-16 and UTF-8 forms differ");
    }
    if (first_not_text(CHARSET_UTF8, utf8) != std::string_view::npos) {
        fail("the UTF-8 form is not UTF-8");
    }
    if (charset == CHARSET_UTF8 && first_bad == std::string_view::npos && utf8 != text) {
        fail("well-formed UTF-8 does not come out as itself");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    for (std::size_t n = 0; n < size; ++n) {
        copy[n] = static_cast<char>(data[n]);
    }
    std::string_view text(copy.get(), size);
    check_charset(CHARSET_SHIFT_JIS, text);
    check_charset(CHARSET_UTF8, text);
    std::string_view named = charset_value_of(text);
    if (named.data() != nullptr && (named.data() < text.data() || named.data() + named.size() > text.data() + size)) {
        fail("the charset's value lies outside the answer");
    }
    charset_named(named);
    return 0;
}
