#include "shiori_event.h"

#include "shiori_module.h"

#include <cstring>
#include <string_view>

Shiori_Event g_event;

const char SENTENCE_HEADER[] = "Sentence: ";
const char SENTENCE_REQUEST[] = "GET Sentence";
const char EVENT_HEADER[] = "Event: ";

Shiori_Event::Shiori_Event()
{
    names[0] = "";
}

namespace {

// The latest request text and what it was composed from. The same request is
// sent every second, so it is composed again only when the mode or the event
// name differ from the latest; after the first request of each kind no
// memory is taken for it.
struct Composed_Request {
    bool valid;
    bool sentence;
    std::string event_name;
    std::string text;
};

Composed_Request g_composed = {false, false, std::string(), std::string()};

template <std::size_t N>
void append(std::string& text, const char (&literal)[N])
{
    text.append(literal, N - 1);
}

void compose(std::string& text, bool sentence, const std::string& event_name)
{
    text.clear();
    if (sentence) {
        append(text, SENTENCE_REQUEST);
        append(text, " SHIORI/2.2");
    } else {
        append(text, "GET Version");
        append(text, " SHIORI/2.0");
    }
    append(text, "\r\n");
    append(text, "Sender: ");
    append(text, "tarnwhistle");
    append(text, "\r\n");
    if (sentence && !event_name.empty()) {
        append(text, EVENT_HEADER);
        text += event_name;
        append(text, "\r\n");
    }
    append(text, "Charset: Shift_JIS");
    append(text, "\r\n");
    append(text, "\r\n");
}

} // namespace

void shiori_request(std::string& out, int mode, Shiori_Event event)
{
    const bool sentence = mode == REQUEST_SENTENCE;
    // The version request does not read the event at all.
    static const std::string no_event;
    const std::string& event_name = sentence ? event.names[0] : no_event;
    Composed_Request& latest = g_composed;
    if (!latest.valid || latest.sentence != sentence || latest.event_name != event_name) {
        latest.valid = false;
        compose(latest.text, sentence, event_name);
        latest.event_name = event_name;
        latest.sentence = sentence;
        latest.valid = true;
    }
    out = g_shiori.request(latest.text);
}

namespace {

// A text read as ending at its first NUL byte, or at its end.
std::string_view up_to_nul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

} // namespace

std::string get_sentence(const std::string& response)
{
    return std::string(sentence_of(response));
}

std::string_view sentence_of(std::string_view whole)
{
    const std::string_view header = SENTENCE_HEADER;

    // Both searches end at the first NUL: it lies after the header when the
    // header is found, so it bounds the search for the line end as well.
    const std::string_view readable = up_to_nul(whole);
    std::size_t match = readable.find(header);
    if (match == std::string_view::npos) {
        return std::string_view();
    }

    std::string_view rest = whole.substr(match + header.size());
    std::size_t line_end = readable.substr(match + header.size()).find('\n');
    if (line_end == std::string_view::npos) {
        return rest;
    }
    // A CR before the LF belongs to the line end; a bare LF ends the value
    // just as well.
    if (line_end > 0 && rest[line_end - 1] == '\r') {
        --line_end;
    }
    return rest.substr(0, line_end);
}

namespace {

// Whether the text begins with the lower-case name, in any case.
bool starts_with_name(const char* text, const char* end, std::string_view name)
{
    if (static_cast<std::size_t>(end - text) < name.size()) {
        return false;
    }
    for (std::size_t n = 0; n < name.size(); ++n) {
        char c = text[n];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != name[n]) {
            return false;
        }
    }
    return true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string_view charset_value_of(std::string_view whole)
{
    // Read on every tick: the header lines are found with memchr, and a line
    // that does not begin with a C is passed over at its first byte.
    const std::string_view name = "charset:";
    const std::string_view readable = up_to_nul(whole);
    const char* end = readable.data() + readable.size();
    // The header lines follow the status line and end at the first empty line.
    const char* line = static_cast<const char*>(std::memchr(readable.data(), '\n', readable.size()));
    while (line != nullptr && ++line < end) {
        const char* next = static_cast<const char*>(std::memchr(line, '\n', end - line));
        const char* line_end = next != nullptr ? next : end;
        if (line_end > line && line_end[-1] == '\r') {
            --line_end;
        }
        if (line_end == line) {
            break;
        }
        if ((*line | 0x20) == 'c' && starts_with_name(line, line_end, name)) {
            const char* value = line + name.size();
            while (value < line_end && is_blank(*value)) {
                ++value;
            }
            while (line_end > value && is_blank(line_end[-1])) {
                --line_end;
            }
            return std::string_view(value, static_cast<std::size_t>(line_end - value));
        }
        line = next;
    }
    return std::string_view();
}
