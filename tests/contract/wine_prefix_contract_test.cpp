// The contract of the platform primitives on the Linux platform over a Wine prefix that the test
// writes (no Wine needed): the registry facts in a 64-bit prefix's system.reg and user.reg, the
// fact files on its drive C:. Its programs are not started here: the platform lists no process.
#include <cstdio>
#include <memory>
#include <string>

#include "contract/LinuxContract.h"
#include "linux/support/WineRegistryHeaders.h"

namespace TALVO::contract {
namespace wine_prefix_contract_test {

using linux_contract::narrow;

// The UTF-16 units of a text, characters beyond the BMP as surrogate pairs.
std::vector<uint32_t> utf16Units(const std::wstring& text) {
    std::vector<uint32_t> units;
    for (const wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code > 0xFFFF) {
            units.push_back(0xD800 + ((code - 0x10000) >> 10));
            units.push_back(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units.push_back(code);
        }
    }
    return units;
}

// A text as a registry file quotes it: backslashes and quotes escaped, every unit outside
// printable ASCII as \xNNNN.
std::string escaped(const std::wstring& text) {
    std::string out;
    for (const uint32_t unit : utf16Units(text)) {
        if (unit == L'\\' || unit == L'"') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%04x", static_cast<unsigned>(unit));
            out += hex;
        }
    }
    return out;
}

std::string hexBytes(const std::string& bytes) {
    std::string out;
    for (const char byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(byte));
        out += (out.empty() ? "" : ",") + std::string(hex);
    }
    return out;
}

// One value line, as Wine writes the value.
std::string valueLine(const ValueFact& value) {
    std::string line = value.name.empty() ? "@" : "\"" + escaped(value.name) + "\"";
    switch (value.kind) {
        case ValueKind::String:
            return line + "=\"" + escaped(value.text) + "\"\n";
        case ValueKind::ExpandString:
            return line + "=str(2):\"" + escaped(value.text) + "\"\n";
        case ValueKind::Dword: {
            const std::string& b = value.data;
            char hex[16];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", static_cast<unsigned char>(b[3]),
                          static_cast<unsigned char>(b[2]), static_cast<unsigned char>(b[1]),
                          static_cast<unsigned char>(b[0]));
            return line + "=dword:" + hex + "\n";
        }
        case ValueKind::Binary:
            return line + "=hex:" + hexBytes(value.stored()) + "\n";
        case ValueKind::RawString:
        case ValueKind::MultiString:
            return line + "=hex(" + std::to_string(value.type()) + "):" + hexBytes(value.stored()) +
                   "\n";
    }
    return line;
}

constexpr std::string_view kMachineHeader = p2ptest::kWineMachineHeader;
constexpr std::string_view kUserHeader = p2ptest::kWineUserHeader;

class PrefixEnvironment final : public linux_contract::InstallationEnvironment {
  public:
    PrefixEnvironment()
        : InstallationEnvironment(
              "prefix/drive_c/contract",
              "a Wine prefix read from its files: its programs do not run here (LinuxWineTest "
              "runs them)",
              "a prefix's registry files are read once, when it is opened") {
        const std::filesystem::path prefix = scratch_.path() / "prefix";
        std::string machine(kMachineHeader);
        std::string user(kUserHeader);
        for (const KeyFact& key : registryFacts(tag())) {
            std::wstring path = key.path;
            if (key.place == KeyPlace::Machine32) {
                // The 32-bit view of a 64-bit prefix's Software is its Wow6432Node.
                path = L"Software\\Wow6432Node\\" + path.substr(path.find(L'\\') + 1);
            }
            std::string& file = key.place == KeyPlace::User ? user : machine;
            file += "[" + escaped(path) + "] 1798134412\n";
            for (const ValueFact& value : key.values) {
                file += valueLine(value);
            }
            file += "\n";
        }
        p2ptest::writeFileBytes(prefix / "system.reg", machine);
        p2ptest::writeFileBytes(prefix / "user.reg", user);
        std::filesystem::create_directories(prefix / "dosdevices");
        std::filesystem::create_symlink("../drive_c", prefix / "dosdevices" / "c:");

        std::string error;
        const std::shared_ptr<WindowsInstallation> windows = openWinePrefix(prefix, error);
        EXPECT_NE(windows, nullptr) << error;
        platform_ = std::make_shared<LinuxPlatform>(LinuxPlatformOptions{windows, false});
    }
};

std::unique_ptr<Environment> openPrefix() {
    return std::make_unique<PrefixEnvironment>();
}

P2P_PLATFORM_CONTRACT(WinePrefix, openPrefix);

}  // namespace wine_prefix_contract_test
}  // namespace TALVO::contract
