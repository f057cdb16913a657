#include "program_options.h"

#include "messages.h"

#include <cstring>

const char PROGRAM_USAGE[] = "tarnwhistle [--watch] [MODULE] | --help | --version";

bool parse_program_options(int argc, char** argv, Program_Options& options, std::string& error)
{
    options = Program_Options();
    bool module_given = false;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!options_ended && argument[0] == '-' && argument[1] != '\0') {
            if (std::strcmp(argument, "--") == 0) {
                options_ended = true;
            } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
                options.help = true;
            } else if (std::strcmp(argument, "--version") == 0) {
                options.version = true;
            } else if (std::strcmp(argument, "--watch") == 0) {
                options.watch = true;
            } else {
                error = fill(tr("unknown option %s"), {argument});
                return false;
            }
            continue;
        }
        if (module_given) {
            error = fill(tr("one MODULE only, not also %s"), {argument});
            return false;
        }
        if (argument[0] == '\0') {
            error = tr("an empty MODULE");
            return false;
        }
        options.module = argument;
        options.module_at = i;
        module_given = true;
    }
    return true;
}
