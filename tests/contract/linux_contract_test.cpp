// The contract of the platform primitives on the Linux machine itself: copies of the helper
// program started as the test's own processes (in a process table of the test's own), files of
// this machine by their own paths, and no Windows installation, so an empty registry.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "contract/LinuxContract.h"
#include "linux/LinuxTestSupport.h"

namespace TALVO::contract {
namespace linux_contract_test {

using linux_contract::narrow;
using linux_contract::widen;

// One child process of the test; killed and reaped when destroyed.
class LinuxProcess final : public TestProcess {
  public:
    LinuxProcess(const std::wstring& path, const Program& program)
        : path_(path), program_(program), child_(narrow(path), argv()) {}

    bool started() const { return child_.started(); }
    int32_t pid() const override { return child_.pid(); }
    // The arguments joined by spaces, the path in quotes where it holds a space.
    std::wstring commandLine() const override {
        std::wstring line = path_;
        if (path_.find(L' ') != std::wstring::npos) {
            line = L"\"" + line + L"\"";
        }
        return program_.shown.empty() ? line : line + L" " + program_.shown;
    }
    std::vector<std::wstring> arguments() const override {
        std::vector<std::wstring> out{path_};
        out.insert(out.end(), program_.arguments.begin(), program_.arguments.end());
        return out;
    }
    bool running() const override { return child_.running(); }
    bool endedWithin(int ms) const override { return child_.endedWithin(ms); }
    // Killed, and reaped by the test.
    bool endedByATermination() override { return child_.reap(0) == SIGKILL; }
    // Killed, not reaped: a zombie, whose pid stays taken.
    void end() override {
        child_.kill();
        EXPECT_TRUE(child_.endedWithin(5000));
    }
    bool forget() override {
        child_.stop();
        return !child_.running();
    }

  private:
    std::vector<std::string> argv() const {
        std::vector<std::string> out;
        for (const std::wstring& argument : arguments()) {
            out.push_back(narrow(argument));
        }
        return out;
    }

    std::wstring path_;
    const Program& program_;
    linux_test::ChildProcess child_;
};

class LiveEnvironment final : public linux_contract::LinuxEnvironment {
  public:
    LiveEnvironment() : LinuxEnvironment("contract") {
        platform_ = std::make_shared<LinuxPlatform>(LinuxPlatformOptions{});
        const std::string noRegistry =
            "the Linux machine without a Windows installation has an empty registry";
        capabilities_.registry = noRegistry;
        capabilities_.separate32BitView = noRegistry;
        capabilities_.typedValues = noRegistry;
        capabilities_.vanishingKeys = noRegistry;
        capabilities_.ownCommandLine =
            "the test program's own arguments come from CTest, in no quoting the test knows";
        capabilities_.refusedTermination =
            "the test's processes are its own; another user's process is refused only to "
            "another user (LinuxProcessesTest.AnotherUserSeesRootsProcessWithoutItsPathAnd"
            "CannotEndIt)";
        capabilities_.survivedTermination = "a process ended by SIGKILL does not survive";
    }

    std::wstring executable(const std::wstring& exe) override {
        const std::filesystem::path path = scratch_.path() / narrow(exe);
        return linux_test::copyProgram(P2P_LINUX_HELPER, path.string()) ? widen(path.string())
                                                                        : std::wstring();
    }
    std::unique_ptr<TestProcess> start(const std::wstring& path, const Program& program) override {
        auto process = std::make_unique<LinuxProcess>(path, program);
        if (!process->started()) {
            return nullptr;
        }
        return process;
    }

    std::wstring pathOf(const std::wstring& name) const override {
        return widen(files_.file(name).string());
    }
    wchar_t separator() const override { return L'/'; }
};

std::unique_ptr<Environment> openLinux() {
    return std::make_unique<LiveEnvironment>();
}

P2P_PLATFORM_CONTRACT(Linux, openLinux);

}  // namespace linux_contract_test
}  // namespace TALVO::contract
