// A watch over the core's operations and the inputs lookup, for telling a question that was
// answered from one whose answer rests on a failure.
//
// Each operation has its own "not found" (OperationList.h): a process lookup answers -6 for a
// process that does not run, an uninstall search or a version read -1 for an entry or resource
// that is absent, a key read 2. Those are answers. Any other failing status (a process table that
// cannot be listed, a command line that may not be read, a fault of a machine description) is
// kept, with the operation's name and what it was about (its first argument, after a registry
// root), while the host watches one question.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"
#include "TALVO/Operations.h"

namespace p2phost {

struct FailedOperation {
    std::string operation;  // "GetProcessIdByEXE", "getInputsForMethod", ...
    std::string argument;   // the first argument, as text (UTF-8)
    int32_t status = 0;
    // What failed, in words, where the host found it out itself (the check of the detection
    // database, DatabaseCheck.h); empty for an operation that the watch saw fail.
    std::string reason;

    bool operator==(const FailedOperation& other) const {
        return operation == other.operation && argument == other.argument && status == other.status;
    }
};

// The failure as a message shows it: its reason, else "OPERATION(ARGUMENT) returned STATUS".
std::string describeFailure(const FailedOperation& failed);
// Appends to `list` each failure of `more` that it does not hold yet.
void addFailures(std::vector<FailedOperation>& list, const std::vector<FailedOperation>& more);

class OperationWatch final : public TALVO::OperationLayer {
  public:
    explicit OperationWatch(std::shared_ptr<TALVO::Machine> target);

    // Failures are kept only between begin and end, the length of one question: the calls of
    // `p2pdetect call` and everything else leave nothing behind.
    void begin();
    // The failures since begin, in the order they happened.
    std::vector<FailedOperation> end();

    // `services` with its inputs lookup watched: a product's inputs that cannot be looked up
    // (a negative status, or a triple no database lists) are a failure.
    std::shared_ptr<TALVO::HostServices> servicesOver(
        std::shared_ptr<TALVO::HostServices> services);

    // Keeps a failure (the services' watch adds its own).
    void note(std::string_view operation, std::string argument, int32_t status);

    // A source that must be there: an operation about it (its first argument, ignoring case)
    // that fails is kept even with the operation's own "not found" (a database that is absent
    // is a failure of the reading, not an answer).
    void requireSource(std::wstring subject);

  protected:
    // Keeps the call's failure: a failing status that is not the operation's "not found"
    // (OperationList.h), with the call's subject as its argument.
    int32_t intercept(const TALVO::OperationCall& call) override;

  private:
    std::mutex mutex_;
    bool watching_ = false;
    std::vector<FailedOperation> failures_;
    std::vector<std::wstring> required_;
};

}  // namespace p2phost
