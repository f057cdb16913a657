// Whether a library file is whole: a file that is still being written (a
// linker's output, a copy under way) must never be loaded.
#pragma once

#include <string>

// True when the file holds a whole image of its format: for an ELF shared
// object or a PE DLL, every header, segment and section that its headers name
// lies inside the file. A file too short for its format's headers is not
// whole; a file of no format known here is left to the system's loader to
// judge (true). False, with the reason, when it is not whole.
bool whole_library_image(const std::string& path, std::string& reason);

// The same for the bytes of a file.
bool whole_library_bytes(const std::string& bytes, std::string& reason);
