// What the Linux platform's factories share (the live machine, a Wine prefix, a Windows volume):
// the fact files in a folder of this machine and the changes made to them, the test PE file with
// a version resource, and the test program and the core library as this machine shows them.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "TALVO/LinuxPlatform.h"
#include "TALVO/TALVOCore.h"
#include "contract/PlatformContract.h"
#include "linux/pe/PeTestVersions.h"
#include "support/ProgramRun.h"

namespace TALVO::contract::linux_contract {

inline std::string narrow(const std::wstring& text) {
    return CStringUtils::WStringToString(text);
}
inline std::wstring widen(const std::string& text) {
    return CStringUtils::StringToWString(text);
}

// The fact files in `folder`, with kVersionedFile a copy of the test PE file where it was built,
// and "locked.bin" a folder, which exists but is no file to open.
class FactFolder {
  public:
    explicit FactFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        for (const FileFact& fact : fileFacts()) {
            p2ptest::writeFileBytes(file(fact.name), fact.content);
        }
        if (P2P_PE_BUILT) {
            std::filesystem::copy_file(std::filesystem::path(P2P_PE_DIR) / "full.exe",
                                       file(kVersionedFile));
        }
        std::filesystem::create_directory(file(L"locked.bin"));
    }

    std::filesystem::path file(const std::wstring& name) const { return folder_ / narrow(name); }

    void setWrittenAMinuteAgo(const std::wstring& name) const {
        const timespec old[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, file(name).c_str(), old, 0), 0);
    }
    void writeInPlace(const std::wstring& name) const {
        const int fd = ::open(file(name).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, "R", 1, 0), 1);
        ::close(fd);
    }
    void replaceKeepingSizeAndTime(const std::wstring& name) const {
        struct stat info {};
        ASSERT_EQ(::stat(file(name).c_str(), &info), 0);
        const std::filesystem::path other = folder_ / "other.tmp";
        p2ptest::writeFileBytes(other, std::string(static_cast<std::size_t>(info.st_size), 'o'));
        const timespec same[2] = {{0, UTIME_OMIT}, info.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), same, 0), 0);
        std::filesystem::rename(other, file(name));
    }

  private:
    std::filesystem::path folder_;
};

// What the test PE file's version resource tells (tests/linux/pe/full.rc).
inline VersionFacts testPeVersion() {
    VersionFacts facts;
    facts.fixed.dwSignature = 0xFEEF04BD;
    facts.fixed.dwStrucVersion = 0x00010000;
    facts.fixed.dwFileVersionMS = (uint32_t{FULL_FILE_MAJOR} << 16) | FULL_FILE_MINOR;
    facts.fixed.dwFileVersionLS = (uint32_t{FULL_FILE_BUILD} << 16) | FULL_FILE_REVISION;
    facts.fixed.dwProductVersionMS = (uint32_t{FULL_PRODUCT_MAJOR} << 16) | FULL_PRODUCT_MINOR;
    facts.fixed.dwProductVersionLS = (uint32_t{FULL_PRODUCT_BUILD} << 16) | FULL_PRODUCT_REVISION;
    facts.fixed.dwFileFlagsMask = FULL_FLAGS_MASK;
    facts.fixed.dwFileFlags = FULL_FLAGS;
    facts.fixed.dwFileOS = FULL_OS;
    facts.fixed.dwFileType = FULL_TYPE;
    facts.fixed.dwFileSubtype = FULL_SUBTYPE;
    const auto text = [](unsigned a, unsigned b, unsigned c, unsigned d) {
        return std::to_wstring(a) + L"." + std::to_wstring(b) + L"." + std::to_wstring(c) + L"." +
               std::to_wstring(d);
    };
    facts.productVersion =
        text(FULL_PRODUCT_MAJOR, FULL_PRODUCT_MINOR, FULL_PRODUCT_BUILD, FULL_PRODUCT_REVISION);
    facts.fileVersion = text(FULL_FILE_MAJOR, FULL_FILE_MINOR, FULL_FILE_BUILD, FULL_FILE_REVISION);
    return facts;
}

// A Linux platform, its fact files in the folder `below` of a scratch folder of this machine,
// where a Windows installation may lie too. The derived factory makes the platform.
class LinuxEnvironment : public Environment {
  public:
    explicit LinuxEnvironment(const std::filesystem::path& below)
        : files_(scratch_.path() / below) {
        capabilities_.offsetsBeyondInt64 =
            "an offset beyond 2^63 - 1 is no file offset on Linux: its read fails (Other)";
        if (!P2P_PE_BUILT) {
            capabilities_.versionResources = "no test PE file: mingw-w64 is not installed";
        }
    }

    std::shared_ptr<Platform> platform() override { return platform_; }
    std::wstring tag() const override { return L"P2PContract" + std::to_wstring(::getpid()); }

    Itself itself() const override {
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        Itself facts;
        facts.pid = static_cast<int32_t>(::getpid());
        facts.exe = widen(self.filename().string());
        facts.path = widen(self.string());
        return facts;
    }

    // The name of the test's real uid in the user database, else its number.
    std::wstring accountName() const override {
        const passwd* entry = ::getpwuid(::getuid());
        return widen(entry != nullptr ? std::string(entry->pw_name) : std::to_string(::getuid()));
    }

    std::wstring unopenableFile() override { return pathOf(L"locked.bin"); }
    void setWrittenAMinuteAgo(const std::wstring& name) override {
        files_.setWrittenAMinuteAgo(name);
    }
    void writeInPlace(const std::wstring& name) override { files_.writeInPlace(name); }
    void replaceKeepingSizeAndTime(const std::wstring& name) override {
        files_.replaceKeepingSizeAndTime(name);
    }
    std::size_t openDescriptors() const override { return platform_->openDescriptorCount(); }
    VersionFacts versionFacts() const override { return testPeVersion(); }

    std::wstring coreLibrary() const override { return widen(P2P_CORE_PATH); }
    bool sameFile(const std::wstring& reported, const std::wstring& expected) const override {
        std::error_code error;
        return std::filesystem::equivalent(narrow(reported), narrow(expected), error);
    }

  protected:
    // The scratch folder of the test, where its files and installations lie.
    p2ptest::ScratchDir scratch_;
    FactFolder files_;
    std::shared_ptr<LinuxPlatform> platform_;
};

// A Windows installation read from its files (a Wine prefix, a mounted volume): its fact files
// lie on drive C:, nothing of it runs here, and its registry is read once, when it is opened.
// `noProcesses` says why it has no processes, `readOnce` why a key deleted while open is not Gone.
class InstallationEnvironment : public LinuxEnvironment {
  public:
    InstallationEnvironment(const std::filesystem::path& below, const std::string& noProcesses,
                            const std::string& readOnce)
        : LinuxEnvironment(below) {
        capabilities_.processes = noProcesses;
        capabilities_.endedStillHeld = noProcesses;
        capabilities_.listsItself = noProcesses;
        capabilities_.ownCommandLine = noProcesses;
        capabilities_.processUsers = noProcesses;
        capabilities_.refusedTermination = noProcesses;
        capabilities_.survivedTermination = noProcesses;
        capabilities_.vanishingKeys = readOnce;
        capabilities_.defaultView = RegistryView::Bits32;
    }

    std::wstring executable(const std::wstring&) override { return {}; }
    std::unique_ptr<TestProcess> start(const std::wstring&, const Program&) override {
        return nullptr;
    }
    std::wstring pathOf(const std::wstring& name) const override {
        return L"C:\\contract\\" + name;
    }
};

}  // namespace TALVO::contract::linux_contract
