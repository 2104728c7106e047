// A layer over the platform primitives that leaves chosen processes out of its listings, command
// lines and users, as if they had left the table: the base of the layers that answer a
// termination without ending the process (WithheldTerminations, NamedTerminations), so that a
// method looking for the next process of a name or path goes on past it, as it would past a
// process that ended.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "TALVO/Platform.h"

namespace p2phost {

class HidingLayer : public TALVO::PlatformWrapper {
  public:
    using PlatformWrapper::PlatformWrapper;

    // The table without the processes left out.
    TALVO::Outcome listProcesses(const TALVO::ProcessVisitor& visit) override;
    // NotFound for a process left out.
    TALVO::Outcome readCommandLine(int32_t pid, std::wstring& commandLine) override;
    TALVO::Outcome processUser(int32_t pid, std::wstring& user) override;
    TALVO::Outcome openProcessImage(int32_t pid, const std::wstring& path, int32_t& descriptor,
                                    TALVO::ImageSource& source) override;
    // The platform's version until a process is left out; then none, so that the core lists
    // the table afresh (through this layer) for every lookup.
    std::optional<uint64_t> processTableVersion() override;

  protected:
    // Leaves the process of `pid` out from now on; false when it is left out already.
    bool hide(int32_t pid);
    // Shows every process again.
    void showAll();

  private:
    bool hidden(int32_t pid) const;

    mutable std::mutex mutex_;
    std::unordered_set<int32_t> hidden_;
};

}  // namespace p2phost
