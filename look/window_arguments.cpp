/*
 * Walks the arguments once, turning options into flags and the single other word into the module
 * file, and stops at the first argument it cannot take.
 */
#include "window_arguments.h"

#include "messages.h"

bool parse_window_arguments(const std::vector<std::string>& arguments, bool help_and_version,
                            Window_Arguments& options, std::string& error)
{
    // Starts from defaults, so nothing from an earlier parse is left over, even when false is
    // returned.
    options = Window_Arguments();
    bool options_ended = false;
    for (std::size_t n = 0; n < arguments.size(); ++n) {
        const std::string& argument = arguments[n];
        // A lone "-" is only one character long, so it is taken as a MODULE, not an option.
        if (!options_ended && argument.size() > 1 && argument[0] == '-') {
            if (argument == "--") {
                options_ended = true;
            } else if (argument == "--watch") {
                options.watch = true;
            } else if (help_and_version && (argument == "--help" || argument == "-h")) {
                options.help = true;
            } else if (help_and_version && argument == "--version") {
                options.version = true;
            } else {
                error = fill(tr("unknown option %s"), {argument});
                return false;
            }
            continue;
        }
        if (options.module_at != 0) {
            error = fill(tr("one MODULE only, not also %s"), {argument});
            return false;
        }
        if (argument.empty()) {
            error = tr("an empty MODULE");
            return false;
        }
        options.module = argument;
        // Counted from 1, so 0 still means no module: ["--watch", "a.dll"] gives 2.
        options.module_at = static_cast<int>(n) + 1;
    }
    return true;
}
