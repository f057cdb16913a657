// Which module files the Linux programs run through Wine, and for which
// machine: known by the PE header, never by the name.
#include "windows_module.h"
#include "wine_run.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// An MS-DOS header pointing at a PE header with the machine number.
std::string pe_image(std::uint16_t machine, std::uint32_t pe_at = 0x80)
{
    // Sized for the four signature bytes and the 20-byte file header at pe_at, all else zero; the
    // default 0x80 gives 0x98 bytes.
    std::string bytes(pe_at + 24, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int n = 0; n < 4; ++n) {
        // Stores the PE header's offset little-endian at 0x3C, where the MS-DOS header keeps it;
        // 0x4000 becomes the bytes 00 40 00 00.
        bytes[0x3C + n] = static_cast<char>((pe_at >> (8 * n)) & 0xFF);
    }
    bytes.replace(pe_at, 4, std::string("PE\0\0", 4));
    // The machine number follows the signature, low byte first: 0x8664 is stored as 64 86.
    bytes[pe_at + 4] = static_cast<char>(machine & 0xFF);
    bytes[pe_at + 5] = static_cast<char>(machine >> 8);
    return bytes;
}

struct Machine_Case {
    const char* name;
    std::string bytes;
    Windows_Machine machine;
};

// Lets gtest name a failing case instead of dumping its bytes.
void PrintTo(const Machine_Case& c, std::ostream* os)
{
    *os << c.name;
}

class Windows_Machines : public ::testing::TestWithParam<Machine_Case> {};

TEST_P(Windows_Machines, AreKnownByThePeHeader)
{
    EXPECT_EQ(windows_machine_of(GetParam().bytes), GetParam().machine);
}

// The cut and far-offset cases check that an offset pointing past the data ends in
// NOT_WINDOWS_MODULE; 0x82 cuts the default image inside the signature.
INSTANTIATE_TEST_SUITE_P(
    Files, Windows_Machines,
    ::testing::Values(Machine_Case{"x86", pe_image(0x014C), WINDOWS_32},
                      Machine_Case{"x86_64", pe_image(0x8664), WINDOWS_64},
                      Machine_Case{"arm64", pe_image(0xAA64), WINDOWS_OTHER},
                      Machine_Case{"pe_header_far_on", pe_image(0x8664, 0x4000), WINDOWS_64},
                      Machine_Case{"elf_shared_object", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(60, '\0'),
                                   NOT_WINDOWS_MODULE},
                      Machine_Case{"ms_dos_program", "MZ" + std::string(200, '\0'), NOT_WINDOWS_MODULE},
                      Machine_Case{"pe_header_past_the_end", pe_image(0x8664).substr(0, 0x82), NOT_WINDOWS_MODULE},
                      Machine_Case{"pe_offset_cut", std::string("MZ\0\0", 4), NOT_WINDOWS_MODULE},
                      Machine_Case{"pe_offset_far_past_the_end", pe_image(0x8664).substr(0, 0x3C) + "\xf0\xff\xff\xff",
                                   NOT_WINDOWS_MODULE},
                      Machine_Case{"text", "korvel.dll\n", NOT_WINDOWS_MODULE},
                      Machine_Case{"empty", "", NOT_WINDOWS_MODULE}),
    [](const ::testing::TestParamInfo<Machine_Case>& info) { return std::string(info.param.name); });

TEST(Windows_Machines, AFileThatIsNotThereIsNoWindowsModule)
{
    // A file that cannot be read counts as no module, not as an error.
    EXPECT_EQ(windows_module_machine("/nonexistent/korvel.dll"), NOT_WINDOWS_MODULE);
}

TEST(Windows_Paths, AreOnTheDriveThatMapsTheRoot)
{
    EXPECT_EQ(windows_path_of("/home/a b/モジュール/korvel.dll"), "Z:\\home\\a b\\モジュール\\korvel.dll");
}

} // namespace
