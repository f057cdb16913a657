/*
 * Finds the machine number of a PE image. It checks the "MZ" mark, reads the 4-byte little-endian
 * header offset at 0x3C, checks the "PE\0\0" signature there, and reads the 2-byte machine number
 * that follows it. windows_machine_of() works on bytes already in memory. The path forms read at
 * most HEAD_BYTES first, so a header placed beyond them reads as no module.
 */
#include "windows_module.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace {

// Enough for the headers of any DLL a linker writes: the PE header follows
// the MS-DOS stub within the first few hundred bytes.
const std::size_t HEAD_BYTES = 64 * 1024;

// Reads size bytes little-endian at offset. It gives false when they do not all lie within bytes,
// and the check is written so that offset + size cannot overflow.
bool number_at(const std::string& bytes, std::size_t offset, unsigned size, std::uint32_t& value)
{
    if (offset > bytes.size() || size > bytes.size() - offset) {
        return false;
    }
    value = 0;
    for (unsigned n = 0; n < size; ++n) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + n])) << (8 * n);
    }
    return true;
}

std::uint32_t machine_number(const std::string& bytes, bool& found)
{
    found = false;
    std::uint32_t pe_at = 0, machine = 0;
    // The machine number is read before the signature is compared. Its success means pe_at + 6 is
    // within the bytes, so the compare cannot start past the end.
    if (bytes.compare(0, 2, "MZ") != 0 || !number_at(bytes, 0x3C, 4, pe_at) ||
        !number_at(bytes, static_cast<std::size_t>(pe_at) + 4, 2, machine) ||
        bytes.compare(pe_at, 4, std::string("PE\0\0", 4)) != 0) {
        return 0;
    }
    found = true;
    return machine;
}

std::string head_of(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes(HEAD_BYTES, '\0');
    file.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    // Keeps only the bytes actually read. A file that cannot be opened gives an empty string,
    // which is no module.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

} // namespace

Windows_Machine windows_machine_of(const std::string& bytes)
{
    bool found = false;
    std::uint32_t machine = machine_number(bytes, found);
    if (!found) {
        return NOT_WINDOWS_MODULE;
    }
    // In the PE format 0x014C is x86 and 0x8664 is x86-64.
    if (machine == 0x014C) {
        return WINDOWS_32;
    }
    return machine == 0x8664 ? WINDOWS_64 : WINDOWS_OTHER;
}

Windows_Machine windows_module_machine(const std::string& path)
{
    return windows_machine_of(head_of(path));
}

std::string windows_machine_number(const std::string& path)
{
    bool found = false;
    char text[16];
    // Where no PE header is found the number is 0, giving "0x0000".
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(machine_number(head_of(path), found)));
    return text;
}
