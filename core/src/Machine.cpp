/*
 * Holds the one machine that the core's static operations are forwarded to, and defines the
 * answers of a machine with nothing on it. useMachine replaces the machine under a lock and then
 * publishes its raw pointer, which currentMachine reads without locking. currentMachineShared
 * takes the lock and returns shared ownership instead. The slot starts with an EmptyMachine, so
 * there is a machine to call before the first useMachine.
 */
#include "TALVO/Machine.h"

#include <atomic>
#include <mutex>

#include "TALVO/DatabaseCipher.h"
#include "TALVO/TALVOCore.h"

namespace TALVO {
namespace {

// The machine in use. Calls read the raw pointer without a lock; `owner` keeps the machine alive
// until the next useMachine, which callers make only while no call runs.
struct MachineSlot {
    std::mutex mutex;
    std::shared_ptr<Machine> owner = std::make_shared<EmptyMachine>();
    // Initialised from `owner`, so it must stay declared after it.
    std::atomic<Machine*> current{owner.get()};
};

MachineSlot& slot() {
    static MachineSlot instance;
    return instance;
}

}  // namespace

Machine::~Machine() = default;

int32_t Machine::Crypt_From_File_To_Data(const std::string& fileName, const std::string& key,
                                         std::string& data) {
    data.clear();
    std::string content;
    // The status of a failed read is not kept: the caller sees -1 and empty `data`.
    if (ReadWholeFile(CStringUtils::StringToWString(fileName), content) < 0) {
        return -1;
    }
    return DatabaseCipher::decrypt(content, key, data);
}

void useMachine(std::shared_ptr<Machine> machine) {
    MachineSlot& s = slot();
    std::lock_guard lock(s.mutex);
    // Null selects an EmptyMachine. The assignment may destroy the previous machine while
    // `current` still points to it, which is why no call may run during the swap.
    s.owner = machine ? std::move(machine) : std::make_shared<EmptyMachine>();
    // Pairs with the acquire in currentMachine: a thread that sees the new pointer also sees the
    // machine fully built.
    s.current.store(s.owner.get(), std::memory_order_release);
}

Machine& currentMachine() {
    return *slot().current.load(std::memory_order_acquire);
}

// The returned pointer keeps its machine alive past a later useMachine, which the plain reference
// does not.
std::shared_ptr<Machine> currentMachineShared() {
    MachineSlot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.owner;
}

int32_t EmptyMachine::GetProcessIdByEXE(const std::wstring&, int32_t& pid) {
    pid = 0;
    return kStatusNoSuchProcess;
}

int32_t EmptyMachine::GetProcessIdListByEXE(const std::wstring&, std::vector<int32_t>& pids) {
    pids.clear();
    return kStatusNoSuchProcess;
}

int32_t EmptyMachine::GetExeFullPathFromProcessName(const std::wstring&,
                                                    std::vector<std::wstring>& paths) {
    paths.clear();
    return kStatusNoSuchProcess;
}

int32_t EmptyMachine::GetProcessListOfNames(std::vector<std::wstring>& names) {
    names.clear();
    return 0;
}

// Answers 0 with a pid of 0, unlike GetProcessIdByEXE, so callers have to look at the pid as well
// as the status.
int32_t EmptyMachine::GetProcessPidByEXEAndPath(const std::wstring&, const std::wstring&,
                                                int32_t& pid) {
    pid = 0;
    return 0;
}

// Nothing to end by name counts as success with 0 terminated, whereas a single process id that is
// not there is an error.
int32_t EmptyMachine::TerminateAllProcessesByEXE(const std::wstring&, int32_t& terminated) {
    terminated = 0;
    return 0;
}

int32_t EmptyMachine::TerminateProcessByProcessID(int32_t, int32_t& terminated) {
    terminated = 0;
    return kStatusNoSuchProcess;
}

int32_t EmptyMachine::RegUtil_GetProductKeysFromSubStr(const std::wstring&,
                                                       std::vector<std::wstring>& keys) {
    keys.clear();
    return 0;
}

}  // namespace TALVO
