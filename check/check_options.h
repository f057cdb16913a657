// The checker's command line.
#pragma once

#include <cstddef>
#include <string>

struct Check_Options {
    std::string module;
    int module_at; // its place among the arguments; 0 when there is none
    bool dir_given;
    std::string dir;
    unsigned long ticks;
    unsigned long interval_ms;
    bool json;
    // --junit: the file that the JUnit XML report goes to, beside the usual
    // output; empty when not asked for.
    std::string junit;
    // Where the file's name stands among the arguments: in the argument
    // junit_at, from its character junit_from on (after "--junit=").
    int junit_at;
    std::size_t junit_from;
    unsigned long slow_ms;
    unsigned long timeout_ms;
    bool help;
    bool version;
    // The long modes, at most one of them: 0 or false when not asked for.
    bool watch;
    unsigned long soak;   // OnSecondChange requests of the soak
    unsigned long reload; // cycles of loading and releasing

    Check_Options();
};

extern const char CHECK_USAGE[];

// Reads the arguments after the program name into options. False, with the
// problem in one sentence in error, when they are not usable.
bool parse_check_options(int argc, const char* const* argv, Check_Options& options,
                         std::string& error);
