// The command line both windows read: [--watch] [MODULE], and for the GTK
// window also --help and --version. "--" ends the options, so that a file
// name may start with '-'.
#pragma once

#include <string>
#include <vector>

struct Window_Arguments {
    bool help = false;
    bool version = false;
    // Reload the module when its folder changes, and on F5.
    bool watch = false;
    // The module file as the user named it; empty: korvel.dll beside the
    // program.
    std::string module;
    // Its place among the arguments (counted from 1, as argv counts after
    // the program's name); 0 when there is none.
    int module_at = 0;
};

// The arguments after the program's name. False, with what was wrong on
// one line, for an unknown option, an empty MODULE or more than one; with
// help_and_version, --help, -h and --version are options too.
bool parse_window_arguments(const std::vector<std::string>& arguments, bool help_and_version,
                            Window_Arguments& options, std::string& error);
