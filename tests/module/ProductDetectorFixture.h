// The fixture of the product-specific version methods' tests: a simulated machine that notes what
// the methods inspect, and helpers that install products on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"
#include "module/ModuleFixture.h"

namespace p2pdetect::testing::products {

// A recorded status with the source-file name it was recorded under.
using Recorded = std::pair<std::string, int32_t>;

// The simulated machine, noting which files the methods read versions of and which executables
// they ask full paths for. It can also make one particular full-path lookup fail, which a fault
// (matching every call) cannot.
class ObservedMachine : public TALVO::SimulatedMachine {
  public:
    int32_t VersionUtil_GetProductVersion(const std::wstring& path,
                                          std::wstring& version) override {
        calls.push_back(L"product " + path);
        return SimulatedMachine::VersionUtil_GetProductVersion(path, version);
    }
    int32_t VersionUtil_GetFileVersion(const std::wstring& path, std::wstring& version) override {
        calls.push_back(L"file " + path);
        return SimulatedMachine::VersionUtil_GetFileVersion(path, version);
    }
    int32_t GetExeFullPathFromProcessName(const std::wstring& exe,
                                          std::vector<std::wstring>& paths) override {
        calls.push_back(L"paths " + exe);
        if (++pathLookups == failingPathLookup) {
            paths.clear();
            return failingPathLookupStatus;
        }
        return SimulatedMachine::GetExeFullPathFromProcessName(exe, paths);
    }
    int32_t RegUtil_GetProductValueFromSubString(const std::wstring& part,
                                                 const std::wstring& valueName,
                                                 std::wstring& value) override {
        calls.push_back(L"entry " + part);
        return SimulatedMachine::RegUtil_GetProductValueFromSubString(part, valueName, value);
    }
    int32_t RegUtil_GetProductValue(const std::wstring& name, const std::wstring& valueName,
                                    std::wstring& value) override {
        calls.push_back(L"exact entry " + name);
        return SimulatedMachine::RegUtil_GetProductValue(name, valueName, value);
    }
    int32_t GetProcessIdByEXE(const std::wstring& exe, int32_t& pid) override {
        calls.push_back(L"pid " + exe);
        return SimulatedMachine::GetProcessIdByEXE(exe, pid);
    }

    std::vector<std::wstring> calls;
    int failingPathLookup = 0;  // 1-based number of the lookup that fails; 0: none
    int32_t failingPathLookupStatus = -1;

  private:
    int pathLookups = 0;
};

class ProductDetectorTest : public ModuleTest {
  public:
    void SetUp() override {
        ModuleTest::SetUp();
        observed = std::make_shared<ObservedMachine>();
        machine = observed;
        TALVO::useSimulation(machine);
    }

    void entry(const std::wstring& displayName, TALVO::SimValues values) {
        TALVO::SimUninstallEntry e;
        e.values.emplace_back(L"DisplayName", displayName);
        for (auto& value : values) {
            e.values.push_back(std::move(value));
        }
        machine->addUninstallEntry(std::move(e));
    }
    void versioned(const std::wstring& path) { file(path, L"1.0", L"1.0"); }
    void file(const std::wstring& path, std::optional<std::wstring> productVersion,
              std::optional<std::wstring> fileVersion) {
        TALVO::SimFile f;
        f.productVersion = std::move(productVersion);
        f.fileVersion = std::move(fileVersion);
        machine->addFile(path, std::move(f));
    }
    // A running executable that has a version resource of both kinds.
    void runVersioned(int32_t pid, const std::wstring& path) {
        run(pid, path);
        versioned(path);
    }

    // Every status recorded since the last call, with its source-file name, in order.
    std::vector<Recorded> recordedEntries() {
        std::vector<Recorded> entries;
        for (const auto& e : TALVO::CErrorInfo::takeEntries()) {
            EXPECT_GT(e.line, 0);
            entries.emplace_back(e.file, e.status);
        }
        return entries;
    }

    // The observed calls whose description begins with `kind` ("product", "file", "paths"), with
    // the kind cut off.
    std::vector<std::wstring> callsOf(const std::wstring& kind) const {
        std::vector<std::wstring> found;
        const std::wstring prefix = kind + L" ";
        for (const auto& call : observed->calls) {
            if (call.starts_with(prefix)) {
                found.push_back(call.substr(prefix.size()));
            }
        }
        return found;
    }

    std::shared_ptr<ObservedMachine> observed;
};

inline std::vector<std::wstring> answers(std::size_t count) {
    return std::vector<std::wstring>(count, L"0.0");
}

}  // namespace p2pdetect::testing::products
