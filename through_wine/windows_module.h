// Whether a module file is a Windows DLL, known by its PE header (not by
// its name), and for which machine: the Linux programs run such a module
// through Wine, with the Windows program built for that machine.
#pragma once

#include <string>

enum Windows_Machine {
    NOT_WINDOWS_MODULE, // no PE image (a shared object, a text, no file at all)
    WINDOWS_32,         // x86
    WINDOWS_64,         // x86-64
    WINDOWS_OTHER       // a PE image for a machine no Windows build is made for
};

// The machine of the PE image the bytes begin, as far as they go.
Windows_Machine windows_machine_of(const std::string& bytes);

// The same for a file's first bytes.
Windows_Machine windows_module_machine(const std::string& path);

// The PE header's machine number, for people ("0xaa64").
std::string windows_machine_number(const std::string& path);
