#include "HostMachine.h"

#include <fstream>
#include <iterator>
#include <string>

#include "Session.h"
#include "TALVO/DatabaseCipher.h"
#include "TALVO/MachineDescription.h"
#include "TALVO/TALVOCore.h"
#include "p2pdetect/DetectionDatabase.h"
#include "program/Utf8Path.h"

namespace p2phost {

namespace {

// What the host delivers on a live machine: no product database of its own (the catalog serves
// the inputs), and the detection database's key, read from the key file that the build delivers
// beside the database, in the folder of the core library.
class DeliveredSettings final : public TALVO::HostServices {
  public:
    explicit DeliveredSettings(std::shared_ptr<TALVO::Machine> machine)
        : machine_(std::move(machine)) {}

    std::optional<int32_t> lookUpInputs(int32_t, int32_t, int32_t, TALVO::typeProperty&) override {
        return std::nullopt;
    }

    int32_t getSetting(const std::wstring& name, std::wstring& value) override {
        if (name != p2pdetect::database::kKeySetting) {
            return -1;
        }
        std::wstring core;
        if (machine_->rtLdrGetModulePathFromName(L"TALVOCore", core) < 0) {
            return -1;
        }
        const auto slash = core.find_last_of(L"\\/");
        const std::wstring file =
            (slash == std::wstring::npos ? std::wstring() : core.substr(0, slash + 1)) +
            p2pdetect::database::kKeyFileName;
        // A key file holds 48 digits and white space; anything much larger is no key file.
        constexpr std::size_t kLargestKeyFile = 4096;
        std::ifstream in(
            p2pdetect::program::pathFromUtf8(TALVO::CStringUtils::WStringToString(file)),
            std::ios::binary);
        std::string text(kLargestKeyFile + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (!in.eof() || text.size() > kLargestKeyFile) {
            return -1;
        }
        const std::string_view key = TALVO::DatabaseCipher::keyFileText(text);
        if (!TALVO::DatabaseCipher::isHexKey(key)) {
            return -1;
        }
        value.assign(key.begin(), key.end());
        return 0;
    }

  private:
    std::shared_ptr<TALVO::Machine> machine_;
};

}  // namespace

HostMachine openDescribedMachine(const std::filesystem::path& file) {
    TALVO::MachineLoadResult loaded = TALVO::loadMachineDescription(file);
    if (!loaded.machine) {
        throw ExitError{kExitBadInput, loaded.error};
    }
    HostMachine opened;
    opened.terminations = std::make_shared<TALVO::TerminationRecorder>(loaded.machine->platform());
    opened.machine =
        loaded.machine->faultsOver(std::make_shared<TALVO::CoreMachine>(opened.terminations));
    opened.services = loaded.machine->services();
    return opened;
}

HostMachine openLiveMachine(const std::filesystem::path& windowsRoot) {
    std::string why;
    std::shared_ptr<TALVO::Platform> platform;
    if (windowsRoot.empty()) {
        platform = TALVO::openLivePlatform(why);
        if (!platform) {
            throw ExitError{kExitNoLiveMachine,
                            why + "; give --machine FILE (a machine description)"};
        }
    } else {
        bool unsupported = false;
        platform = TALVO::openInstallationPlatform(windowsRoot, why, unsupported);
        if (!platform) {
            throw ExitError{unsupported ? kExitNoLiveMachine : kExitBadInput, why};
        }
    }
    HostMachine opened;
    opened.terminations = std::make_shared<TALVO::TerminationRecorder>(std::move(platform));
    opened.machine = std::make_shared<TALVO::CoreMachine>(opened.terminations);
    opened.services = std::make_shared<DeliveredSettings>(opened.machine);
    return opened;
}

}  // namespace p2phost
