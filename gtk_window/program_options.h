// The command line of the GTK window: an optional module file, --watch,
// --help and --version.
#pragma once

#include <string>

struct Program_Options {
    bool help = false;
    bool version = false;
    // The module file to run; empty: korvel.dll beside the program.
    std::string module;
    int module_at = 0; // its place among the arguments; 0 when there is none
    // Reload the module when its folder changes, and on F5.
    bool watch = false;
};

extern const char PROGRAM_USAGE[];

// False, with what was wrong on one line, for an unknown option or more than
// one module file. "--" ends the options, so a file name may start with '-'.
bool parse_program_options(int argc, char** argv, Program_Options& options, std::string& error);
