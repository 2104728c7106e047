#include "HostMachine.h"

#include <fstream>
#include <iterator>
#include <string>

#include "DatabaseFile.h"
#include "ExitCodes.h"
#include "TALVO/DatabaseCipher.h"
#include "TALVO/MachineDescription.h"
#include "TALVO/TALVOCore.h"
#include "input/BoundedInput.h"
#include "p2pdetect/DetectionDatabase.h"
#include "program/Utf8Path.h"
#include "program/Wipe.h"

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
        std::optional<std::wstring> key = readKeyFile(p2pdetect::program::pathFromUtf8(
            TALVO::CStringUtils::WStringToString(deliveredKeyFile(core))));
        if (!key) {
            return -1;
        }
        value = *key;
        p2pdetect::program::wipe(*key);
        return 0;
    }

  private:
    std::shared_ptr<TALVO::Machine> machine_;
};

// The services below, with the detection database key of a key file the user named.
class KeyFileSettings final : public TALVO::HostServices {
  public:
    KeyFileSettings(std::shared_ptr<TALVO::HostServices> below, std::wstring key)
        : below_(below ? std::move(below) : std::make_shared<TALVO::NoHostServices>()),
          key_(std::move(key)) {}
    KeyFileSettings(const KeyFileSettings&) = delete;
    KeyFileSettings& operator=(const KeyFileSettings&) = delete;
    // The key is handed to the module on each request for it; none stays behind the run.
    ~KeyFileSettings() override { p2pdetect::program::wipe(key_); }

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override {
        return below_->lookUpInputs(productId, key2, key3, inputs);
    }

    int32_t getSetting(const std::wstring& name, std::wstring& value) override {
        if (name != p2pdetect::database::kKeySetting) {
            return below_->getSetting(name, value);
        }
        value = key_;
        return 0;
    }

    void signatureFileKept(int32_t productId, const std::wstring& path,
                           std::span<const TALVO::SignatureRecordPlace> records) override {
        below_->signatureFileKept(productId, path, records);
    }

  private:
    std::shared_ptr<TALVO::HostServices> below_;
    std::wstring key_;
};

// The layers every machine has over its primitives: the database of --database, the capture
// (for a snapshot), the ledger of the terminations that left a process running, the pids that
// may be ended (for terminate --pid), the withholding of terminations (for a dry run), on the
// live machine the guard of this program and its parent, and the recorder of the terminations;
// and the recorder of what the core's operations match (for evidence).
HostMachine assemble(std::shared_ptr<TALVO::Platform> platform, const MachineOptions& options,
                     bool live) {
    HostMachine opened;
    if (!options.databaseFile.empty()) {
        platform = replaceDatabase(std::move(platform), options.databaseFile);
    }
    if (options.capture) {
        opened.capture = std::make_shared<Capture>(std::move(platform));
        platform = opened.capture;
    }
    opened.ledger = std::make_shared<TerminationLedger>(std::move(platform));
    platform = opened.ledger;
    if (options.namedTerminations) {
        opened.named =
            std::make_shared<NamedTerminations>(std::move(platform), *options.namedTerminations);
        platform = opened.named;
    }
    if (options.withholdTerminations) {
        opened.withheld = std::make_shared<WithheldTerminations>(std::move(platform));
        platform = opened.withheld;
    }
    if (live) {
        opened.guard = std::make_shared<OwnProcessGuard>(std::move(platform));
        platform = opened.guard;
    }
    opened.terminations = std::make_shared<TALVO::TerminationRecorder>(std::move(platform));
    if (options.evidence) {
        opened.matches = std::make_shared<MatchRecorder>();
    }
    return opened;
}

void finishServices(HostMachine& opened, const MachineOptions& options) {
    if (!options.keyFile.empty()) {
        std::string error;
        std::optional<std::wstring> key = readKeyFile(options.keyFile, &error);
        if (!key) {
            throw ExitError{kExitBadInput, error};
        }
        opened.services = std::make_shared<KeyFileSettings>(opened.services, std::move(*key));
    }
    if (opened.capture) {
        opened.services = opened.capture->servicesOver(opened.services);
    }
}

}  // namespace

std::optional<std::wstring> readKeyFile(const std::filesystem::path& file, std::string* error) {
    const auto fail = [&](std::string message) -> std::optional<std::wstring> {
        if (error != nullptr) {
            *error = std::move(message);
        }
        return std::nullopt;
    };
    const std::string name = p2pdetect::program::utf8Text(file);
    // A key file holds 48 digits and white space; anything much larger is no key file.
    std::string text;
    const p2pdetect::input::ReadResult read = p2pdetect::input::readFile(
        file, p2pdetect::input::kKeyFileLimit, text, p2pdetect::input::Content::Secret);
    if (read.status != p2pdetect::input::ReadStatus::Ok) {
        return fail(p2pdetect::input::readFailure(name, read, "a key file",
                                                  p2pdetect::input::kKeyFileLimit));
    }
    const std::string_view key = TALVO::DatabaseCipher::keyFileText(text);
    std::optional<std::wstring> found;
    if (TALVO::DatabaseCipher::isHexKey(key)) {
        found.emplace(key.begin(), key.end());
    }
    p2pdetect::program::wipe(text);
    if (!found) {
        return fail(name +
                    ": is not a key file (48 hexadecimal digits, white space around them allowed)");
    }
    return found;
}

std::wstring deliveredKeyFile(const std::wstring& coreLibrary) {
    const auto slash = coreLibrary.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : coreLibrary.substr(0, slash + 1)) +
           p2pdetect::database::kKeyFileName;
}

HostMachine openDescribedMachine(const std::filesystem::path& file, const MachineOptions& options) {
    TALVO::MachineLoadResult loaded = TALVO::loadMachineDescription(file);
    if (!loaded.machine) {
        throw ExitError{kExitBadInput, loaded.error};
    }
    HostMachine opened = assemble(loaded.machine->platform(), options, false);
    opened.machine = loaded.machine->faultsOver(
        std::make_shared<TALVO::CoreMachine>(opened.terminations, opened.matches));
    opened.services = loaded.machine->services();
    finishServices(opened, options);
    return opened;
}

HostMachine openLiveMachine(const std::filesystem::path& windowsRoot,
                            const MachineOptions& options) {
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
    HostMachine opened = assemble(std::move(platform), options, true);
    opened.machine = std::make_shared<TALVO::CoreMachine>(opened.terminations, opened.matches);
    opened.services = std::make_shared<DeliveredSettings>(opened.machine);
    finishServices(opened, options);
    return opened;
}

}  // namespace p2phost
