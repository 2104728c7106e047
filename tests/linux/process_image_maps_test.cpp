// Where Wine mapped a Windows program's image, from /proc/PID/maps as Linux writes it: the range
// must be named as /proc/PID/map_files names it (the bounds without the padding that maps gives
// them), or the image cannot be opened.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ProcessImageMaps.h"

namespace TALVO::procfs {
namespace {

const std::string kMaps =
    "00010000-00011000 rw-p 00000000 00:00 0 \n"
    "00400000-00401000 r--p 00000000 fe:00 5472308                            "
    "/home/ann/.wine/drive_c/Program Files/LimeWire/LimeWire.exe\n"
    "0043f000-00440000 rw-p 0003b000 fe:00 5472308                            "
    "/home/ann/.wine/drive_c/Program Files/LimeWire/LimeWire.exe\n"
    "140000000-140001000 r--p 00000000 fe:00 14885701                         "
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/services.exe\n"
    "7f0000000000-7f0000001000 r--p 00000000 fe:00 77                         "
    "/tmp/gone/Carrier.exe (deleted)\n"
    "7f0000002000-7f0000003000 r--p 00000000 00:00 0                          [heap]\n"
    "0-1000 r--p 00000000 fe:00 78 /zero/Zero.exe";

TEST(ProcessImageMapsTest, TheRangeIsNamedAsMapFilesNamesIt) {
    struct Case {
        const wchar_t* image;
        std::optional<std::string> range;
    };
    const Case cases[] = {
        // The first mapping of the file, its padded bounds without the padding.
        {L"C:\\Program Files\\LimeWire\\LimeWire.exe", "400000-401000"},
        {L"C:\\PROGRAM FILES\\LIMEWIRE\\limewire.EXE", "400000-401000"},
        {L"C:\\windows\\system32\\services.exe", "140000000-140001000"},
        {L"C:\\gone\\carrier.exe", "7f0000000000-7f0000001000"},
        {L"C:\\zero\\Zero.exe", "0-1000"},
        {L"C:\\Program Files\\LimeWire\\Other.exe", std::nullopt},
        {L"C:\\heap", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "image " << c.image);
        EXPECT_EQ(mappedImageRange(kMaps, c.image), c.range);
    }
}

}  // namespace
}  // namespace TALVO::procfs
