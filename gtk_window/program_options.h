// The command line of the GTK window: an optional module file, --watch,
// --help and --version.
#pragma once

#include "window_arguments.h"

#include <string>

typedef Window_Arguments Program_Options;

extern const char PROGRAM_USAGE[];

// False, with what was wrong on one line, for an unknown option or more than
// one module file. "--" ends the options, so a file name may start with '-'.
bool parse_program_options(int argc, char** argv, Program_Options& options, std::string& error);
