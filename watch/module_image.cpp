/*
 * Judges whether a library file's bytes are complete enough to load, by reading the fixed header
 * fields of the ELF or PE format and checking that every range they name lies within the file.
 * whole_library_bytes picks the format from the leading magic bytes and hands the bytes to
 * whole_elf or whole_pe. Those two return false, with a translated reason, at the first range that
 * runs past the end. whole_library_image reads a file from disk for that check, and
 * settled_as_no_library lets a file that never began as a library count as final once its write
 * time is old enough.
 */
#include "module_image.h"

#include "messages.h"
#include "os_services.h"

#include <algorithm>
#include <cstdint>

namespace {

// A little-endian number of size bytes at offset; false when it does not lie
// inside the bytes.
bool read_number(const std::string& bytes, std::uint64_t offset, unsigned size, std::uint64_t& value)
{
    // Testing offset first keeps bytes.size() - offset from wrapping. With 10 bytes, offset 8 and
    // size 4, the range ends at 12, so the read fails and value keeps whatever the caller set.
    if (offset > bytes.size() || size > bytes.size() - offset) {
        return false;
    }
    value = 0;
    for (unsigned n = 0; n < size; ++n) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + n])) << (8 * n);
    }
    return true;
}

// Whether [offset, offset + count * size) lies inside the file.
bool inside(std::uint64_t file_size, std::uint64_t offset, std::uint64_t count, std::uint64_t size)
{
    // Dividing instead of multiplying keeps offset + count * size from wrapping. A count of zero
    // names an empty range, which is inside whenever offset is at most the file size.
    if (count != 0 && size > (UINT64_MAX - offset) / count) {
        return false;
    }
    return offset + count * size <= file_size;
}

std::string bytes_text(std::uint64_t count)
{
    return fill(tr("%s bytes"), {std::to_string(count)});
}

// format: "an ELF file" or "a PE file", in the user's language.
bool short_file(const std::string& bytes, const char* format, std::string& reason)
{
    // Always false, so a caller can return its result directly.
    reason = fill(tr("the file (%s) is too short for the headers of %s"), {bytes_text(bytes.size()), format});
    return false;
}

bool whole_elf(const std::string& bytes, std::string& reason)
{
    const std::uint64_t size = bytes.size();
    if (size < 16) {
        return short_file(bytes, tr("an ELF file"), reason);
    }
    // Byte 4 is the ELF class (1 for 32 bits, 2 for 64) and byte 5 the data encoding (1 for
    // little-endian), the only byte order read_number decodes.
    const bool wide = bytes[4] == 2;
    if ((bytes[4] != 1 && !wide) || bytes[5] != 1) {
        return true; // not a little-endian ELF file of 32 or 64 bits: the loader's to judge
    }
    // The offsets of the header's fields for 32 and 64 bits.
    const unsigned word = wide ? 8 : 4;
    const std::uint64_t header = wide ? 64 : 52;
    if (size < header) {
        return short_file(bytes, tr("an ELF file"), reason);
    }
    std::uint64_t ph_offset = 0, sh_offset = 0, ph_size = 0, ph_count = 0, sh_size = 0, sh_count = 0;
    // e_entry sits at 24, so e_phoff follows it at 24 + word and e_shoff comes after that: 32 and
    // 40 for 64 bits.
    const std::uint64_t after_entry = 24 + word;
    read_number(bytes, after_entry, word, ph_offset);
    read_number(bytes, after_entry + word, word, sh_offset);
    // Past e_shoff come the 4-byte e_flags and the 2-byte e_ehsize, which puts e_phentsize at 54
    // for 64 bits (42 for 32), followed by e_phnum, e_shentsize and e_shnum. The header length
    // check above keeps all of these inside the bytes.
    const std::uint64_t sizes = after_entry + 2 * word + 4 + 2;
    read_number(bytes, sizes, 2, ph_size);
    read_number(bytes, sizes + 2, 2, ph_count);
    read_number(bytes, sizes + 4, 2, sh_size);
    read_number(bytes, sizes + 6, 2, sh_count);

    if (!inside(size, ph_offset, ph_count, ph_size)) {
        reason = fill(tr("its program headers end past the file's %s"), {bytes_text(size)});
        return false;
    }
    for (std::uint64_t n = 0; n < ph_count; ++n) {
        std::uint64_t entry = ph_offset + n * ph_size;
        std::uint64_t offset = 0, file_size = 0;
        // p_offset, then p_filesz: after p_type (and p_flags on 64 bits).
        read_number(bytes, entry + (wide ? 8 : 4), word, offset);
        read_number(bytes, entry + (wide ? 32 : 16), word, file_size);
        // A count of one, with the segment's size as the item size, reuses the overflow guard for
        // offset + p_filesz.
        if (!inside(size, offset, 1, file_size)) {
            reason = fill(tr("segment %s ends at byte %s, past the file's %s"),
                          {std::to_string(n), std::to_string(offset + file_size), bytes_text(size)});
            return false;
        }
    }
    // An e_shoff of zero means the file has no section header table.
    if (sh_offset == 0) {
        return true;
    }
    if (!inside(size, sh_offset, sh_count, sh_size)) {
        reason = fill(tr("its section headers end past the file's %s"), {bytes_text(size)});
        return false;
    }
    for (std::uint64_t n = 0; n < sh_count; ++n) {
        std::uint64_t entry = sh_offset + n * sh_size;
        std::uint64_t type = 0, offset = 0, section_size = 0;
        read_number(bytes, entry + 4, 4, type);
        // sh_offset and sh_size follow sh_flags and sh_addr.
        read_number(bytes, entry + 8 + 2 * word, word, offset);
        read_number(bytes, entry + 8 + 3 * word, word, section_size);
        // SHT_NOBITS sections, such as .bss, and SHT_NULL entries occupy no bytes in the file, so
        // their offsets are not checked.
        const std::uint64_t NO_BITS = 8;
        if (type != NO_BITS && type != 0 && !inside(size, offset, 1, section_size)) {
            reason = fill(tr("section %s ends at byte %s, past the file's %s"),
                          {std::to_string(n), std::to_string(offset + section_size), bytes_text(size)});
            return false;
        }
    }
    return true;
}

bool whole_pe(const std::string& bytes, std::string& reason)
{
    const std::uint64_t size = bytes.size();
    std::uint64_t pe_offset = 0;
    // The 4-byte value at 0x3C locates the PE signature. The 24 bytes checked cover that signature
    // and the 20-byte COFF header.
    if (!read_number(bytes, 0x3C, 4, pe_offset) || !inside(size, pe_offset, 1, 24)) {
        return short_file(bytes, tr("a PE file"), reason);
    }
    if (bytes.compare(pe_offset, 4, std::string("PE\0\0", 4)) != 0) {
        return true; // an MS-DOS program, no library: the loader's to judge
    }
    std::uint64_t sections = 0, symbols_at = 0, symbols = 0, optional_size = 0;
    // These COFF fields sit at fixed distances from the signature: the section count at 6, the
    // symbol table pointer at 12, the symbol count at 16 and the optional header size at 20.
    read_number(bytes, pe_offset + 6, 2, sections);
    read_number(bytes, pe_offset + 12, 4, symbols_at);
    read_number(bytes, pe_offset + 16, 4, symbols);
    read_number(bytes, pe_offset + 20, 2, optional_size);
    const std::uint64_t optional_at = pe_offset + 24;
    const std::uint64_t table_at = optional_at + optional_size;
    // The section table follows the optional header, at 40 bytes per entry.
    if (!inside(size, table_at, sections, 40)) {
        reason = fill(tr("its section table ends past the file's %s"), {bytes_text(size)});
        return false;
    }
    std::uint64_t headers_size = 0;
    // SizeOfHeaders lies at 60 in the optional header, so it is read only when that header is at
    // least 64 bytes long.
    if (optional_size >= 64 && read_number(bytes, optional_at + 60, 4, headers_size) && headers_size > size) {
        reason = fill(tr("its headers take %s, more than the file's %s"), {bytes_text(headers_size), bytes_text(size)});
        return false;
    }
    for (std::uint64_t n = 0; n < sections; ++n) {
        std::uint64_t entry = table_at + n * 40;
        std::uint64_t raw_size = 0, raw_at = 0;
        // SizeOfRawData is at 16 and PointerToRawData at 20. Sections with no raw data are
        // skipped, and the reason numbers sections from 1.
        read_number(bytes, entry + 16, 4, raw_size);
        read_number(bytes, entry + 20, 4, raw_at);
        if (raw_size > 0 && !inside(size, raw_at, 1, raw_size)) {
            reason = fill(tr("section %s ends at byte %s, past the file's %s"),
                          {std::to_string(n + 1), std::to_string(raw_at + raw_size), bytes_text(size)});
            return false;
        }
    }
    // COFF symbol records are 18 bytes each, and a zero pointer means there is no symbol table.
    const std::uint64_t SYMBOL_SIZE = 18;
    if (symbols_at != 0 && !inside(size, symbols_at, symbols, SYMBOL_SIZE)) {
        reason = fill(tr("its symbol table ends past the file's %s"), {bytes_text(size)});
        return false;
    }
    return true;
}

} // namespace

bool whole_library_bytes(const std::string& bytes, Library_Format format, std::string& reason)
{
    if (bytes.empty()) {
        reason = tr("the file is empty");
        return false;
    }
    const std::string elf("\x7f" "ELF");
    const std::string pe("MZ");
    const std::string& magic = format == LIBRARY_ELF ? elf : pe;
    const char* name = format == LIBRARY_ELF ? tr("an ELF file") : tr("a PE file");
    // A whole library of the other system is the loader's to judge (it
    // refuses it, and says why); one still being written is waited for.
    const std::string& other = format == LIBRARY_ELF ? pe : elf;
    // A file that starts as the other system's library is still checked for wholeness under that
    // format. That way a complete foreign library reaches the loader, while a half-written one is
    // waited for.
    if (bytes.compare(0, other.size(), other) == 0) {
        return format == LIBRARY_ELF ? whole_pe(bytes, reason) : whole_elf(bytes, reason);
    }
    // The first bytes, as far as the file goes, must be the format's own.
    if (bytes.compare(0, magic.size(), magic, 0, std::min(magic.size(), bytes.size())) != 0) {
        reason = fill(tr("it does not start as %s (yet)"), {name});
        return false;
    }
    return format == LIBRARY_ELF ? whole_elf(bytes, reason) : whole_pe(bytes, reason);
}

bool settled_as_no_library(const std::string& path)
{
    std::string bytes;
    long long written = 0;
    if (!read_file(path, bytes) || bytes.empty() || !file_write_time_ns(path, written)) {
        return false;
    }
    std::string reason;
    // Only a file whose sole fault is its opening bytes can settle; any other reason, or a whole
    // image, gives false. The reason is matched by building the same translated text again.
    if (whole_library_bytes(bytes, LIBRARY_FORMAT, reason) ||
        reason != fill(tr("it does not start as %s (yet)"),
                       {LIBRARY_FORMAT == LIBRARY_ELF ? tr("an ELF file") : tr("a PE file")})) {
        return false;
    }
    // A file last written 25 seconds ago settles, since 25 seconds exceeds the 20-second
    // NO_LIBRARY_SETTLED_NS. One written 5 seconds ago is still waited for.
    return written < wall_clock_ns() - NO_LIBRARY_SETTLED_NS;
}

bool whole_library_image(const std::string& path, std::string& reason)
{
    std::string bytes;
    if (!read_file(path, bytes)) {
        // In this case reason is left unchanged.
        return true; // not there: the loader says so
    }
    return whole_library_bytes(bytes, LIBRARY_FORMAT, reason);
}
