// The trace of --trace: every core operation that a call makes, with its arguments and its
// outcome, one line each on stderr, so that a user sees what the module looked at and what it
// found, such as
//
//   trace: RegUtil_GetProductValue("Skype", "DisplayVersion") -> -1
//   trace: GetProcessIdByEXE("Skype.exe") -> 0 pid 1204
//
// The same for what the host services give: the method inputs and the settings (a setting's
// value is shown, except the detection database key, which is never printed).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"
#include "TALVO/Operations.h"

namespace p2phost {

// Where a trace writes its lines (each without its newline); the default writes
// "trace: LINE\n" to stderr in one write.
using TraceSink = std::function<void(const std::string& line)>;
TraceSink stderrTraceSink();

// Writes every operation on the machine below, then answers as it does. Safe across threads as
// its target is (each line is written whole).
class TraceMachine final : public TALVO::OperationLayer {
  public:
    TraceMachine(std::shared_ptr<TALVO::Machine> target, TraceSink sink = stderrTraceSink());

  protected:
    // The call's line: its operation and arguments, its status, and what it gave where it
    // succeeded (OperationList.h says each argument's role).
    int32_t intercept(const TALVO::OperationCall& call) override;

  private:
    TraceSink sink_;
};

// Writes every inputs lookup and settings read of the services below, then answers as they do.
class TraceServices final : public TALVO::HostServices {
  public:
    TraceServices(std::shared_ptr<TALVO::HostServices> below, TraceSink sink = stderrTraceSink());

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override;
    int32_t getSetting(const std::wstring& name, std::wstring& value) override;
    void signatureFileKept(int32_t productId, const std::wstring& path,
                           std::span<const TALVO::SignatureRecordPlace> records) override {
        below_->signatureFileKept(productId, path, records);
    }

  private:
    std::shared_ptr<TALVO::HostServices> below_;
    TraceSink sink_;
};

}  // namespace p2phost
