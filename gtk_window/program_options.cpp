/*
 * Reads the GTK window's command line through the shared argument parser, with --help and
 * --version accepted.
 */
#include "program_options.h"

#include "messages.h"

#include <cstring>

const char PROGRAM_USAGE[] = "tarnwhistle [--watch] [MODULE] | --help | --version";

bool parse_program_options(int argc, char** argv, Program_Options& options, std::string& error)
{
    // When argc is 0 nothing is skipped and the list is empty.
    return parse_window_arguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), true, options,
                                  error);
}
