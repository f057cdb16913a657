// Whether a library file is whole before the watch loads it.
#include "test_support.h"

#include "module_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>

namespace {

std::string file_bytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void put(std::string& bytes, std::size_t at, std::uint32_t value, unsigned size)
{
    for (unsigned n = 0; n < size; ++n) {
        bytes[at + n] = static_cast<char>((value >> (8 * n)) & 0xFF);
    }
}

// A PE DLL of one section: headers up to 0x200, the section's raw data from
// 0x200 to 0x400.
std::string small_dll()
{
    std::string bytes(0x400, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put(bytes, 0x3C, 0x40, 4);
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    put(bytes, 0x44, 0x14C, 2);       // i386
    put(bytes, 0x46, 1, 2);           // one section
    put(bytes, 0x54, 0xE0, 2);        // the optional header's size
    put(bytes, 0x58 + 60, 0x200, 4);  // SizeOfHeaders
    std::size_t section = 0x58 + 0xE0;
    bytes.replace(section, 5, ".text");
    put(bytes, section + 16, 0x200, 4); // SizeOfRawData
    put(bytes, section + 20, 0x200, 4); // PointerToRawData
    return bytes;
}

struct Image_Case {
    const char* name;
    bool elf;           // the recording module; else the small DLL
    long cut;           // bytes taken off the end
    bool whole;
    std::size_t zeros;  // bytes at the start still zeros (a header not written yet)
    bool as_other;      // judged as the other format (a library of another system)
};

void PrintTo(const Image_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Image : public ::testing::TestWithParam<Image_Case> {};

TEST_P(Image, IsWholeOnlyWithEverythingItsHeadersName)
{
    const Image_Case& c = GetParam();
    std::string bytes = c.elf ? file_bytes(module_path("korvel.dll")) : small_dll();
    ASSERT_GE(bytes.size(), 1024u);
    long keep = c.cut >= 0 ? static_cast<long>(bytes.size()) - c.cut : -c.cut;
    bytes.resize(static_cast<std::size_t>(keep));
    bytes.replace(0, c.zeros, c.zeros, '\0');
    Library_Format format = c.elf != c.as_other ? LIBRARY_ELF : LIBRARY_PE;
    std::string reason;
    EXPECT_EQ(whole_library_bytes(bytes, format, reason), c.whole) << reason;
    EXPECT_EQ(reason.empty(), c.whole) << reason;
}

// A negative cut keeps that many bytes from the start. The GNU linker writes
// the ELF header (its first 64 bytes) last; a PE file's first bytes may come
// last too.
INSTANTIATE_TEST_SUITE_P(
    Files, Image,
    ::testing::Values(Image_Case{"elf_whole", true, 0, true, 0, false},
                      Image_Case{"elf_without_its_last_byte", true, 1, false, 0, false},
                      Image_Case{"elf_half", true, -20000, false, 0, false},
                      Image_Case{"elf_first_4_KiB", true, -4096, false, 0, false},
                      Image_Case{"elf_header_cut", true, -40, false, 0, false},
                      Image_Case{"elf_all_but_its_header", true, 0, false, 64, false},
                      Image_Case{"elf_all_but_its_first_byte", true, 0, false, 1, false},
                      Image_Case{"elf_judged_as_pe", true, 0, true, 0, true},
                      Image_Case{"dll_whole", false, 0, true, 0, false},
                      Image_Case{"dll_without_its_last_byte", false, 1, false, 0, false},
                      Image_Case{"dll_headers_only", false, -0x200, false, 0, false},
                      Image_Case{"dll_cut_in_the_pe_header", false, -0x50, false, 0, false},
                      Image_Case{"dll_all_but_its_first_64_bytes", false, 0, false, 64, false},
                      Image_Case{"dll_judged_as_elf", false, 0, true, 0, true},
                      Image_Case{"half_an_elf_judged_as_pe", true, -20000, false, 0, true},
                      Image_Case{"half_a_dll_judged_as_elf", false, -0x200, false, 0, true}),
    [](const ::testing::TestParamInfo<Image_Case>& info) { return std::string(info.param.name); });

TEST(Image_File, AnEmptyFileOrOneOfNoLibraryFormatIsNotWholeAMissingOneIsTheLoadersToReport)
{
    for (Library_Format format : {LIBRARY_ELF, LIBRARY_PE}) {
        std::string reason;
        EXPECT_FALSE(whole_library_bytes("", format, reason));
        EXPECT_EQ(reason, "the file is empty");
        EXPECT_FALSE(whole_library_bytes("plain text, no library", format, reason));
        EXPECT_NE(reason.find("does not start as"), std::string::npos) << reason;
    }
    std::string reason;
    EXPECT_TRUE(whole_library_image("/nonexistent/korvel.dll", reason)) << "a missing file is the loader's to report";
}

// A file that starts as no library is waited for while it changes, and
// once it has been left alone for long it is the loader's to judge: the
// watch never waits for good.
TEST(Image_File, AFileOfNoLibraryLeftAloneIsTheLoadersToJudgeAtLast)
{
    std::string path = testing::TempDir() + "no-library-" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << std::string(64, '\0') << "the rest of what a linker writes";
    EXPECT_FALSE(settled_as_no_library(path)) << "a file just written is waited for";
    long long old = wall_clock_ns() - NO_LIBRARY_SETTLED_NS - 1000000000LL;
    timespec times[2] = {{old / 1000000000, old % 1000000000}, {old / 1000000000, old % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(settled_as_no_library(path));
    std::remove(path.c_str());
    EXPECT_FALSE(settled_as_no_library(module_path("korvel.dll"))) << "a library of the program's own format";
}

TEST(Image_File, TheFileIsJudgedAsTheFormatThisProgramLoads)
{
    std::string path = module_path("korvel.dll");
    std::string reason;
    EXPECT_EQ(whole_library_image(path, reason), LIBRARY_FORMAT == LIBRARY_ELF) << reason;
}

} // namespace
