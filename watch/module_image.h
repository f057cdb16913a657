// Whether a library file is whole: a file that is still being written (a
// linker's output, a copy under way) must never be loaded.
#pragma once

#include "os_services.h"

#include <string>

// True when the file holds a whole image of the format this program loads
// (LIBRARY_FORMAT): for an ELF shared object or a PE DLL, every header,
// segment and section that its headers name lies inside the file. A file
// that does not start as that format yet is not whole: a linker writes the
// file's header last, and until then the file starts with zeros. Nor is a
// file too short for its format's headers. A file that is not there is the
// loader's to report (true). False, with the reason, when it is not whole.
bool whole_library_image(const std::string& path, std::string& reason);

// The same for the bytes of a file, judged as the format given.
bool whole_library_bytes(const std::string& bytes, Library_Format format, std::string& reason);

// A file that starts as no library at all (zeros where a linker writes the
// header last, a text) is waited for while it may still become one; once it
// has not changed for this long it is the loader's to judge (it refuses it,
// and says why): a watch never waits for good.
const long long NO_LIBRARY_SETTLED_NS = 20LL * 1000 * 1000 * 1000;
bool settled_as_no_library(const std::string& path);
