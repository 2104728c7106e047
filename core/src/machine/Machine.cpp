/*
 * Holds the one machine in use and the classes that pass calls on to another machine. useMachine
 * swaps it under a mutex, currentMachine reads it with one atomic load, and currentMachineShared
 * hands out a share of its ownership. The generated forwarders send each listed operation to a
 * target, while OperationLayer routes each through intercept with its arguments and a callable
 * that runs the operation below.
 */
#include "TALVO/Machine.h"
#include "TALVO/Operations.h"

#include <atomic>
#include <mutex>

namespace TALVO {
namespace {

// The machine in use. Calls read the raw pointer without a lock; `owner` keeps the machine alive
// until the next useMachine, which callers make only while no call runs.
struct MachineSlot {
    std::mutex mutex;
    std::shared_ptr<Machine> owner = emptyMachine();
    // Initialised from `owner`, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::atomic<Machine*> current{owner.get()};

    static std::shared_ptr<Machine> emptyMachine() {
        return std::make_shared<CoreMachine>(std::make_shared<EmptyPlatform>());
    }
};

MachineSlot& slot() {
    static MachineSlot instance;
    return instance;
}

}  // namespace

Machine::~Machine() = default;

void useMachine(std::shared_ptr<Machine> machine) {
    MachineSlot& s = slot();
    std::lock_guard lock(s.mutex);
    // Null selects an empty machine, so `current` has something to point at. The release store
    // that follows pairs with the acquire load in currentMachine, which therefore sees the machine
    // fully built.
    s.owner = machine ? std::move(machine) : MachineSlot::emptyMachine();
    s.current.store(s.owner.get(), std::memory_order_release);
}

Machine& currentMachine() {
    return *slot().current.load(std::memory_order_acquire);
}

std::shared_ptr<Machine> currentMachineShared() {
    MachineSlot& s = slot();
    // Copying `owner` while useMachine assigns it would be a data race, hence the lock that
    // currentMachine does without.
    std::lock_guard lock(s.mutex);
    return s.owner;
}

MachineWrapper::MachineWrapper(std::shared_ptr<Machine> target)
    : target_(target ? std::move(target) : MachineSlot::emptyMachine()) {}

// Including the list expands this once per listed operation; `parameters` and `arguments` bring
// their own parentheses.
#define TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults, parameters, \
                               arguments, roles)                                                \
    int32_t MachineWrapper::name parameters {                                                   \
        return target_->name arguments;                                                         \
    }
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION

void MachineWrapper::questionBegins() {
    target_->questionBegins();
}

void MachineWrapper::questionEnds() {
    target_->questionEnds();
}

Outcome MachineWrapper::visitListedProcesses(const ProcessVisitor& visit) {
    return target_->visitListedProcesses(visit);
}

// Keeps its own share of the machine: if useMachine installs another before the question ends,
// questionEnds still reaches the machine that got questionBegins.
Question::Question() : machine_(currentMachineShared()) {
    machine_->questionBegins();
}

Question::~Question() {
    machine_->questionEnds();
}

// --- The layer that sees every call in one function.

#define TALVO_LISTED_OPERATION(name, owner, ownerName, forwarder, notFound, faults, parameters, \
                               arguments, roles)                                                \
    int32_t OperationLayer::name parameters {                                                   \
        const auto args = operation_detail::argumentsOf<OperationId::name> arguments;           \
        auto below = [&] { return target().name arguments; };                                   \
        return intercept(OperationCall(OperationId::name, args, below));                        \
    }
#include "TALVO/OperationList.h"
#undef TALVO_LISTED_OPERATION

}  // namespace TALVO
