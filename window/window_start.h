// The window's command line, tarnwhistle.exe [--watch] [MODULE], and the
// start of the conversation with the module it names (korvel.dll beside the
// program when it names none).
#pragma once

#include "platform.h"
#include "window_arguments.h"

#include <string>
#include <vector>

extern const char WINDOW_USAGE[];

// The exit code of a run that bad usage, or a module that cannot be run,
// ends before its window shows.
const int REFUSED_EXIT_CODE = 2;

// The window's command line; its module is a path as os_services.h has
// them.
typedef Window_Arguments Window_Options;

// What this run's command line asked for; set by read_command_line.
extern Window_Options g_window_options;

// False, with what was wrong on one line, for an unknown option, an empty
// MODULE or more than one. "--" ends the options, so that a file name may
// start with '-'.
bool parse_window_options(const std::vector<std::string>& arguments, Window_Options& options,
                          std::string& error);

// Reads the process's command line, in UTF-16, into g_window_options.
// False, after a box with the usage, when it is bad usage.
bool read_command_line();

// A module given: its absolute path, and its folder as load gets it, in
// the local form. False, after a box, when the system's code page cannot
// name that folder: the module would get a wrong path.
bool prepare_given_module();

// On creation: the start-up exchange with the module the command line
// named, or with korvel.dll beside the program, under --watch through the
// watch. False, after a box with the reason, when the module given cannot
// be loaded or is no SHIORI module: nothing of it has been called.
bool start_conversation(HWND window);

// start_conversation refused the module given.
bool module_refused();
