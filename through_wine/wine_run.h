// A Windows module on Linux: the Windows program built for the module's
// machine, run under Wine in a Wine prefix of this program's own, with the
// same arguments. Its output and exit code are the run's; Ctrl+C and the
// termination signals end it as they end the Linux program.
#pragma once

#include "windows_module.h"

#include <cstddef>
#include <string>
#include <vector>

enum Windows_Program { WINDOWS_WINDOW, WINDOWS_CHECKER };

// An argument that names a file, which the Windows program must get as a
// Windows path: argv[index], from its character `from` on (after
// "--name=" where the option and its value come as one argument).
struct Path_Argument {
    int index;
    std::size_t from;
};

// Runs the module through Wine and gives the exit code to end with; a run
// that a signal ended ends this process the same way. Where Wine, its
// 32-bit part or the Windows program is missing, says what to install, in
// one line, and gives 2.
int run_through_wine(Windows_Program program, Windows_Machine machine, const std::string& module, int argc,
                     char** argv, const std::vector<Path_Argument>& paths, bool watch);

// A path as a program under Wine names it: on the drive Z:, which a new
// Wine prefix maps to the root of the file system.
std::string windows_path_of(const std::string& path);
