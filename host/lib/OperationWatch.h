// A watch over the core's operations and the inputs lookup, for telling a question that was
// answered from one whose answer rests on a failure.
//
// Each operation has its own "not found" (OperationList.h): a process lookup answers -6 for a
// process that does not run, an uninstall search or a version read -1 for an entry or resource
// that is absent, a key read 2. Those are answers. Any other failing status (a process table that
// cannot be listed, a command line that may not be read, a fault of a machine description) is
// kept, with the operation's name and what it was about (its first argument, after a registry
// root), while the host watches one question.
//
// With gatherEvidence, the watch also keeps the evidence of the question: what its operations
// matched (the core tells it, EvidenceGathering.h), the command lines and version texts they
// read, and the executables that a signature reading kept (the module tells it through the host
// services). A listing of every name (GetProcessListOfNames, the signature check's) and the
// lookups of paths by name that directly follow it find every process, not the product's: they
// leave no process in the evidence. A later question of the product whose lookup by path finds
// an executable that the product's last reading kept, as the module's detection cache does,
// gets that executable's records too.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Evidence.h"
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
    // Whether an operation of the registry was called between the last begin and end: then the
    // question's answer rests on the registry.
    bool askedRegistry() const;

    // Keeps the evidence of each question from now on; before the first question, on a machine
    // whose core tells its matches to a MatchRecorder.
    void gatherEvidence();
    // The evidence gathered between the last begin and end, for a question of `productId`; empty
    // without gatherEvidence.
    Evidence takeEvidence(int32_t productId);
    // Keeps what a signature reading kept (the services' watch tells it).
    void noteSignature(int32_t productId, const std::wstring& path,
                       std::span<const TALVO::SignatureRecordPlace> records);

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
    // Whether the matches of a call of `id` count as evidence (under the lock).
    bool matchesCount(TALVO::OperationId id);
    // Keeps the evidence of a call that has returned `status`.
    void keepEvidence(const TALVO::OperationCall& call, int32_t status, const Evidence& matched);

    std::mutex mutex_;
    bool watching_ = false;
    std::vector<FailedOperation> failures_;
    std::atomic<bool> askedRegistry_{false};
    std::vector<std::wstring> required_;

    std::atomic<bool> gathering_{false};
    Evidence evidence_;
    bool afterListing_ = false;  // the last call listed every name, or a path after that
    // The executables of the last reading that kept any, with their records.
    bool readingNoted_ = false;  // a reading has told what it kept since begin
    int32_t readingProduct_ = 0;
    std::map<std::string, std::vector<SignatureRecord>> readingFiles_;
};

}  // namespace p2phost
