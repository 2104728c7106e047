// Machine: the core's operations on the machine it runs on, and the machine in use.
//
// The static operations of the core's classes (CProcessUtils, CRegKey, CFileVersionInfo,
// CFileUtils, CryptoDES, rtLdrGetModulePathFromName) forward to the machine in use. The one
// implementation of these operations, CoreMachine, is written once above the platform
// primitives (Platform.h): every live platform and the simulated one share its lookups, searches
// and matching rules. Layers over the operations (a simulation's injected faults, a trace of the
// calls) derive from MachineWrapper, or from OperationLayer (Operations.h) to see every operation
// in one function.
//
// The operations are listed once, with what each answers, in OperationList.h; Operations.h
// states them as data, for layers that treat every operation alike.
//
// Thread safety: every implementation is safe to call from several threads at once, as far as
// its platform is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TALVO/CoreValues.h"
#include "TALVO/Export.h"
#include "TALVO/Platform.h"

namespace TALVO {

class MatchObserver;
class UninstallReading;  // the core's own (core/src/machine/UninstallReading.h)

class TALVO_API Machine {
  public:
    virtual ~Machine();

    // The operations of OperationList.h, which says what each does and answers.
#define TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults, parameters, \
                               arguments, roles)                                                \
    virtual int32_t name parameters = 0;
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION

    // A question begins or ends (Question below); the machine answers the operations of one
    // question from one listing of the process table and one reading of the uninstall entries.
    // Questions nest: only the outermost one counts. The default keeps nothing across calls.
    virtual void questionBegins() {}
    virtual void questionEnds() {}

    // Visits, in table order, every row of the listing that the lookups by name answer from now
    // (listing the table when none is current), so that a caller that needs the whole table
    // within a question sees the question's listing rather than listing again. Outside a
    // question, as a lookup would: the last listing while it is current, else a listing of its
    // own. The default has no table to visit (Other).
    virtual Outcome visitListedProcesses(const ProcessVisitor& /*visit*/) {
        return Outcome::Other;
    }
};

// One question that the host asks of the module, as the administrator sees it: a scan of a
// catalog, one call of a method. While it is open on the machine in use, every lookup by name
// answers from one listing of the process table (made at the question's first lookup, and again
// after a termination through the core), whatever other processes come and go meanwhile, and
// every uninstall search from one reading of the uninstall entries. Open one per question, on
// the thread that asks it; they nest, and the outermost counts.
class TALVO_API Question {
  public:
    Question();
    ~Question();
    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;

  private:
    std::shared_ptr<Machine> machine_;  // the machine in use when it began, which it ends on
};

// The core's operations over a platform's primitives: the one place of every lookup, search and
// matching rule. Lookups by name are answered from an index of one listing: within a question,
// the question's listing; outside one, the last listing while the platform reports the same
// version of its process table (a platform that reports none has each lookup list the table).
// Uninstall searches are answered alike from one reading of the uninstall entries: the
// question's, kept for later questions while the platform reports the same registry version
// (and the reading saw everything); outside a question and without a version, each search reads
// the entries itself.
// With an observer (MatchObserver.h), it tells what its lookups and searches match. Safe across
// threads as its platform and its observer are.
class TALVO_API CoreMachine final : public Machine {
  public:
    explicit CoreMachine(std::shared_ptr<Platform> platform,
                         std::shared_ptr<MatchObserver> observer = nullptr);
    ~CoreMachine() override;
    Platform& platform() const { return *platform_; }

#define TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults, parameters, \
                               arguments, roles)                                                \
    int32_t name parameters override;
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION

    void questionBegins() override;
    void questionEnds() override;
    Outcome visitListedProcesses(const ProcessVisitor& visit) override;

  private:
    struct ProcessIndex;
    struct ProcessListing;
    std::shared_ptr<const ProcessListing> currentListing(Outcome& listed);
    void terminationAsked();
    template <typename Visit>
    Outcome visitProcesses(Visit&& visit);
    template <typename Visit>
    Outcome visitProcessesNamed(const std::wstring& exe, Visit&& visit);
    int32_t processesWithPaths(const std::wstring& exe, std::vector<std::wstring>& paths,
                               std::vector<int32_t>* pids);
    struct UninstallIndex;
    std::shared_ptr<const UninstallReading> uninstallReading();

    std::shared_ptr<Platform> platform_;
    std::shared_ptr<MatchObserver> observer_;  // null: nothing is told
    std::unique_ptr<ProcessIndex> index_;
    std::unique_ptr<UninstallIndex> uninstall_;
};

// Forwards every operation to another machine: a base for layers that change or watch a few
// operations (a simulation's faults, test doubles). Safe across threads as its target is.
class TALVO_API MachineWrapper : public Machine {
  public:
    explicit MachineWrapper(std::shared_ptr<Machine> target);
    Machine& target() const { return *target_; }

#define TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults, parameters, \
                               arguments, roles)                                                \
    int32_t name parameters override;
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION

    void questionBegins() override;
    void questionEnds() override;
    Outcome visitListedProcesses(const ProcessVisitor& visit) override;

  private:
    std::shared_ptr<Machine> target_;
};

// Makes `machine` the machine in use; the core's static operations forward to it from now on.
// Null puts a machine with nothing on it in use (CoreMachine over EmptyPlatform), the machine
// in use before any call. Replace the machine only while no call into the core runs.
TALVO_API void useMachine(std::shared_ptr<Machine> machine);
TALVO_API Machine& currentMachine();
TALVO_API std::shared_ptr<Machine> currentMachineShared();

}  // namespace TALVO
