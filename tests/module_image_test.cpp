// Whether a library file is whole before the watch loads it.
#include "test_support.h"

#include "module_image.h"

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
    std::string reason;
    EXPECT_EQ(whole_library_bytes(bytes, reason), c.whole) << reason;
    EXPECT_EQ(reason.empty(), c.whole) << reason;
}

// A negative cut keeps that many bytes from the start.
INSTANTIATE_TEST_SUITE_P(
    Files, Image,
    ::testing::Values(Image_Case{"elf_whole", true, 0, true}, Image_Case{"elf_without_its_last_byte", true, 1, false},
                      Image_Case{"elf_half", true, -20000, false}, Image_Case{"elf_first_4_KiB", true, -4096, false},
                      Image_Case{"elf_header_cut", true, -40, false}, Image_Case{"dll_whole", false, 0, true},
                      Image_Case{"dll_without_its_last_byte", false, 1, false},
                      Image_Case{"dll_headers_only", false, -0x200, false},
                      Image_Case{"dll_cut_in_the_pe_header", false, -0x50, false}),
    [](const ::testing::TestParamInfo<Image_Case>& info) { return std::string(info.param.name); });

TEST(Image_File, AnEmptyFileIsNotWholeAndAnotherFormatIsTheLoadersToJudge)
{
    std::string reason;
    EXPECT_FALSE(whole_library_bytes("", reason));
    EXPECT_EQ(reason, "the file is empty");
    EXPECT_TRUE(whole_library_bytes("plain text, no library", reason));
    EXPECT_TRUE(whole_library_image("/nonexistent/korvel.dll", reason)) << "a missing file is the loader's to report";
}

} // namespace
