// The start and the end of the conversation with the module.
#pragma once

#include <string>

struct Initdata {
    // The executable's directory with its trailing separator; empty until the
    // start-up exchange, and also when the path could not be had whole.
    std::string module_dir;
};

extern Initdata g_initdata;

// The module's file name, looked for where the platform's library search
// looks (beside the program first).
extern const char MODULE_FILE_NAME[];

// Replaces out with the directory of the running executable.
void get_module_dir(std::string& out);

// The directory part of a path query's result: copied is what the query
// returned for a buffer of the given capacity. Empty when the query failed or
// the path did not fit, since a cut path names the wrong directory.
std::string module_dir_from_query(const char* buffer, unsigned long copied,
                                  unsigned long capacity, char separator);

// The path's directory with its trailing separator; empty when it has none.
std::string directory_of(const std::string& path);

// Loads the module with the directory, asks its version, sends "OnTwOpen".
void startup_exchange();

// The same start with a given module file and directory text: what the
// checker runs for any module. The file is a path as the program keeps
// paths (UTF-8 on Windows); the directory text goes to load as it is (on
// Windows in the ANSI code page, as modules expect it).
void open_conversation(const char* module_file, const char* dir);

// Sends "OnTwClose" and unloads the module.
void shutdown_exchange();
