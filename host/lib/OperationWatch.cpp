/*
 * Sorts what the core's operations return during one question into answers, failures and evidence.
 * intercept lets each call proceed, then keeps its evidence when gathering is on and its failure
 * when the status is one; the wrapped host services add theirs through note and noteSignature. One
 * mutex guards the shared lists, and two atomic flags are used outside it. A question runs as
 * begin, the calls, end and then takeEvidence, which must come before the next begin because that
 * clears the evidence.
 */
#include "OperationWatch.h"

#include <algorithm>
#include <utility>

#include "EvidenceGathering.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"

namespace p2phost {

namespace {

std::string text(const std::wstring& value) {
    return TALVO::CStringUtils::WStringToString(value);
}

class WatchedServices final : public TALVO::HostServices {
  public:
    // The watch is held by reference, so it must outlive the services that servicesOver returns.
    WatchedServices(std::shared_ptr<TALVO::HostServices> below, OperationWatch& watch)
        : below_(std::move(below)), watch_(watch) {}

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override {
        const std::optional<int32_t> status = below_->lookUpInputs(productId, key2, key3, inputs);
        // An empty result is noted as -1: product 12 with keys 1 and 0 is described as
        // "getInputsForMethod(12, 1, 0) returned -1". The caller still receives the empty result
        // itself.
        if (!status || *status < 0) {
            watch_.note("getInputsForMethod",
                        std::to_string(productId) + ", " + std::to_string(key2) + ", " +
                            std::to_string(key3),
                        status.value_or(-1));
        }
        return status;
    }

    int32_t getSetting(const std::wstring& name, std::wstring& value) override {
        return below_->getSetting(name, value);
    }

    void signatureFileKept(int32_t productId, const std::wstring& path,
                           std::span<const TALVO::SignatureRecordPlace> records) override {
        watch_.noteSignature(productId, path, records);
        below_->signatureFileKept(productId, path, records);
    }

  private:
    std::shared_ptr<TALVO::HostServices> below_;
    OperationWatch& watch_;
};

// Whether a call that returned `status` answered: of the registry codes only 0 does.
bool succeeded(const TALVO::OperationFacts& facts, int32_t status) {
    // Registry failures are positive codes, such as 2 for an absent key, so the test for the other
    // operations would take them for successes.
    return facts.notFound == TALVO::NotFound::RegistryNotFound ? status == 0 : status >= 0;
}

// The call's first argument of role `role`; null when it has none.
const TALVO::Argument* argumentOf(const TALVO::OperationCall& call, TALVO::Role role) {
    for (const TALVO::Argument& argument : call.arguments()) {
        if (argument.role() == role) {
            return &argument;
        }
    }
    return nullptr;
}

}  // namespace

std::string describeFailure(const FailedOperation& failed) {
    if (!failed.reason.empty()) {
        return failed.reason;
    }
    return failed.operation + "(" + failed.argument + ") returned " + std::to_string(failed.status);
}

void addFailures(std::vector<FailedOperation>& list, const std::vector<FailedOperation>& more) {
    for (const FailedOperation& failed : more) {
        // The comparison leaves out the reason, so of two failures that differ only there the
        // first one stays.
        if (std::find(list.begin(), list.end(), failed) == list.end()) {
            list.push_back(failed);
        }
    }
}

OperationWatch::OperationWatch(std::shared_ptr<TALVO::Machine> target)
    : OperationLayer(std::move(target)) {}

void OperationWatch::begin() {
    std::lock_guard lock(mutex_);
    failures_.clear();
    askedRegistry_ = false;
    watching_ = true;
    evidence_ = Evidence();
    afterListing_ = false;
    // Only the flag is reset. readingFiles_ survives into later questions until a new reading
    // replaces it, which lets takeEvidence add records that were read earlier.
    readingNoted_ = false;
}

std::vector<FailedOperation> OperationWatch::end() {
    std::lock_guard lock(mutex_);
    watching_ = false;
    // The list is moved out, so a second end without a begin returns nothing. The evidence is left
    // for takeEvidence.
    return std::exchange(failures_, {});
}

bool OperationWatch::askedRegistry() const {
    return askedRegistry_;
}

void OperationWatch::note(std::string_view operation, std::string argument, int32_t status) {
    std::lock_guard lock(mutex_);
    // Failures outside a question are dropped here, so intercept and the services can call this
    // without checking first.
    if (watching_) {
        failures_.push_back(
            FailedOperation{std::string(operation), std::move(argument), status, {}});
    }
}

std::shared_ptr<TALVO::HostServices> OperationWatch::servicesOver(
    std::shared_ptr<TALVO::HostServices> services) {
    if (!services) {
        services = std::make_shared<TALVO::NoHostServices>();
    }
    return std::make_shared<WatchedServices>(std::move(services), *this);
}

void OperationWatch::gatherEvidence() {
    gathering_ = true;
}

Evidence OperationWatch::takeEvidence(int32_t productId) {
    std::lock_guard lock(mutex_);
    Evidence evidence = std::exchange(evidence_, {});
    // The kept files belong to the product that was read last; a question about another product
    // must not receive their records.
    if (productId == readingProduct_ && !readingFiles_.empty()) {
        // The executables that the lookups found by path, that the product's reading kept.
        std::vector<SignatureEvidence> kept;
        // The matches are collected first and added after the loop, so the evidence does not
        // change while its processes are being walked.
        for (const ProcessEvidence& process : evidence.processes()) {
            const auto file =
                process.path ? readingFiles_.find(*process.path) : readingFiles_.end();
            if (file != readingFiles_.end()) {
                kept.push_back(SignatureEvidence{file->first, file->second});
            }
        }
        for (SignatureEvidence& signature : kept) {
            evidence.add(std::move(signature));
        }
    }
    return evidence;
}

void OperationWatch::noteSignature(int32_t productId, const std::wstring& path,
                                   std::span<const TALVO::SignatureRecordPlace> records) {
    std::lock_guard lock(mutex_);
    if (!watching_ || !gathering_) {
        return;
    }
    SignatureEvidence signature{text(path), {}};
    for (const TALVO::SignatureRecordPlace& record : records) {
        signature.records.push_back(SignatureRecord{record.offset, record.size});
    }
    // The first file of a reading replaces what the last one kept.
    if (!readingNoted_) {
        readingNoted_ = true;
        readingProduct_ = productId;
        readingFiles_.clear();
    }
    // The records are copied into the map before the move below gives the signature away. A path
    // told twice in one reading keeps its latest records.
    readingFiles_[signature.path] = signature.records;
    evidence_.add(std::move(signature));
}

bool OperationWatch::matchesCount(TALVO::OperationId id) {
    using TALVO::OperationId;
    // This must run for every call while evidence is gathered, counted or not, because
    // afterListing_ follows the sequence of calls. A listing sets it, a path lookup leaves it as
    // it was, and any other operation clears it. In the sequence listing, path lookup,
    // GetProcessIdByEXE, path lookup, the first path lookup is ignored and the second one counts.
    const bool afterListing = afterListing_;
    afterListing_ = id == OperationId::GetProcessListOfNames ||
                    (afterListing && id == OperationId::GetExeFullPathFromProcessName);
    switch (id) {
        case OperationId::GetProcessIdByEXE:
        case OperationId::GetProcessIdListByEXE:
        case OperationId::GetProcessPidByEXEAndPath:
        case OperationId::RegUtil_GetProductValueFromSubString:
        case OperationId::RegUtil_GetProductValue:
        case OperationId::RegUtil_GetProductKeysFromSubStr:
        case OperationId::RegUtil_GetProductInstallLocation:
            return watching_;
        case OperationId::GetExeFullPathFromProcessName:
            return watching_ && !afterListing_;
        default:
            return false;
    }
}

void OperationWatch::keepEvidence(const TALVO::OperationCall& call, int32_t status,
                                  const Evidence& matched) {
    using TALVO::OperationId;
    using TALVO::Role;
    // A call that did not answer leaves no evidence, even if matches were reported while it ran.
    if (!succeeded(call.facts(), status)) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (!watching_) {
        return;
    }
    evidence_.add(matched);
    switch (call.id()) {
        case OperationId::GetProcessCommandLine: {
            // The command line of a process that a lookup of the call found.
            const auto* pid = argumentOf(call, Role::Number);
            const auto* commandLine = argumentOf(call, Role::OutText);
            // The processes come from earlier lookups, since matches of this operation are not
            // counted. The first command line read for a pid stays, and a pid that is not in the
            // evidence adds nothing.
            for (ProcessEvidence& process : evidence_.processes()) {
                if (pid != nullptr && commandLine != nullptr && process.pid == pid->number() &&
                    !process.commandLine) {
                    process.commandLine = text(commandLine->outText());
                }
            }
            break;
        }
        case OperationId::VersionUtil_GetProductVersion:
        case OperationId::VersionUtil_GetFileVersion: {
            const auto* path = argumentOf(call, Role::Text);
            const auto* version = argumentOf(call, Role::OutText);
            if (path != nullptr && version != nullptr) {
                // Each call fills one of the two versions and leaves the other unset, so a file
                // read both ways is handed to the evidence twice.
                FileEvidence file{text(path->text()), std::nullopt, std::nullopt};
                (call.id() == OperationId::VersionUtil_GetProductVersion ? file.productVersion
                                                                         : file.fileVersion) =
                    text(version->outText());
                evidence_.add(std::move(file));
            }
            break;
        }
        default:
            break;
    }
}

void OperationWatch::requireSource(std::wstring subject) {
    std::lock_guard lock(mutex_);
    // begin does not clear this list, so a source stays required for all later questions.
    required_.push_back(std::move(subject));
}

int32_t OperationWatch::intercept(const TALVO::OperationCall& call) {
    // The registry's operations are those that the core's registry class reaches.
    if (call.facts().owner == "CRegKey") {
        // Set before the call proceeds, so a registry operation counts as asked even when it
        // fails.
        askedRegistry_ = true;
    }
    int32_t status = 0;
    if (!gathering_) {
        status = call.proceed();
    } else {
        bool count = false;
        {
            // The lock is released before the call proceeds: mutex_ is not recursive, and note and
            // noteSignature take it too.
            std::lock_guard lock(mutex_);
            count = matchesCount(call.id());
        }
        Evidence matched;
        {
            // The sink lives just as long as the call, and is given null when the matches do not
            // count.
            const MatchSink sink(count ? &matched : nullptr);
            status = call.proceed();
        }
        keepEvidence(call, status, matched);
    }
    const TALVO::Argument* subject = call.subject();
    bool required = false;
    // For a required source an ordinary miss is a failure too: a -1 that means "absent" for a
    // version read is kept here, although fails alone would let it pass.
    if (status < 0 && subject != nullptr && subject->role() == TALVO::Role::Text) {
        std::lock_guard lock(mutex_);
        required = std::any_of(required_.begin(), required_.end(), [&](const std::wstring& source) {
            return TALVO::equalsIgnoreCase(source, subject->text());
        });
    }
    if (required || call.facts().fails(status)) {
        std::string argument;
        if (subject != nullptr) {
            argument = subject->role() == TALVO::Role::Text ? text(subject->text())
                                                            : std::to_string(subject->number());
        }
        note(call.facts().name, std::move(argument), status);
    }
    return status;
}

}  // namespace p2phost
