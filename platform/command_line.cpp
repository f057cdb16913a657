// A Windows command line split into its arguments, the same on every
// platform: the Windows programs read their command line with it, and the
// tests read the window double's.
#include "os_services.h"

namespace {

bool is_blank(char16_t unit)
{
    return unit == u' ' || unit == u'\t';
}

// Past the program's name: up to its closing quote when it starts with one
// (no backslash means anything there), else up to the first blank.
std::size_t after_program_name(std::u16string_view line)
{
    std::size_t at = 0;
    if (!line.empty() && line[0] == u'"') {
        std::size_t close = line.find(u'"', 1);
        return close == std::u16string_view::npos ? line.size() : close + 1;
    }
    while (at < line.size() && !is_blank(line[at])) {
        ++at;
    }
    return at;
}

} // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line)
{
    std::vector<std::u16string> arguments;
    std::size_t at = after_program_name(line);
    for (;;) {
        while (at < line.size() && is_blank(line[at])) {
            ++at;
        }
        if (at >= line.size()) {
            return arguments;
        }
        std::u16string argument;
        bool quoted = false;
        while (at < line.size() && (quoted || !is_blank(line[at]))) {
            std::size_t slashes = 0;
            while (at < line.size() && line[at] == u'\\') {
                ++slashes;
                ++at;
            }
            if (at < line.size() && line[at] == u'"') {
                argument.append(slashes / 2, u'\\');
                if (slashes % 2 == 1) {
                    argument += u'"';
                } else if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
                    // "" inside quotes: one quote, and the quotes go on.
                    argument += u'"';
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
                continue;
            }
            argument.append(slashes, u'\\');
            if (at < line.size() && (quoted || !is_blank(line[at]))) {
                argument += line[at];
                ++at;
            }
        }
        arguments.push_back(argument);
    }
}
