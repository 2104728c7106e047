// The faults of a simulated machine: which operations a fault may name, the list of faults, and
// the layers that apply them over the core's operations and over the host services.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>

#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"
#include "TALVO/Operations.h"
#include "TALVO/SimulatedMachine.h"

namespace TALVO::sim_internal {

// What a fault names: an operation of the machine (OperationList.h, by its OperationId's value),
// or one of the reads outside the machine's operations that a description may fail as well.
enum class Op : uint8_t {};
constexpr Op opOf(OperationId id) {
    return static_cast<Op>(static_cast<uint8_t>(id));
}
inline constexpr Op kGetInputsForMethod = static_cast<Op>(kOperations.size());
// CryptoDES::Crypt_From_File_To_Data: the database's read, a fault of ReadWholeFile's caller.
inline constexpr Op kCryptFromFileToData = static_cast<Op>(kOperations.size() + 1);
inline constexpr Op kGetSetting = static_cast<Op>(kOperations.size() + 2);
inline constexpr std::size_t kOpCount = kOperations.size() + 3;
static_assert(kOpCount <= 64, "one bit of the fault mask per Op");

// -1: not an operation a fault may name; 0: takes no argument; 1: a text first argument; 2: a
// numeric first argument.
int faultArgumentKind(std::string_view op);
// Whether a fault of `op` may give the out-value named `field` ("pid", "pids", "paths", "names",
// "text" or "terminated").
bool faultOutValueFits(std::string_view op, std::string_view field);

// The faults in the order they were added. Faults are only ever added, so a matched fault stays
// valid for the list's lifetime.
class FaultList {
  public:
    void add(SimFault fault);
    // The first matching fault of `op`, or null; with no fault for `op` one mask test.
    const SimFault* match(Op op) const;
    const SimFault* match(Op op, std::wstring_view arg) const;
    const SimFault* match(Op op, int64_t arg) const;

  private:
    struct Fault {
        Op op;
        SimFault fault;
    };
    bool any(Op op) const;
    // The first fault of `op` that has no argument or whose argument `argMatches`.
    template <typename ArgMatches>
    const SimFault* firstMatch(Op op, ArgMatches&& argMatches) const;

    mutable std::mutex mutex_;
    std::deque<Fault> faults_;
    std::atomic<uint64_t> mask_{0};  // one bit per Op that has at least one fault
};

// The faults as a layer over the core's operations: a call that a fault matches answers the
// fault's status and out-values instead of reaching the operations below.
class FaultLayer final : public OperationLayer {
  public:
    FaultLayer(std::shared_ptr<Machine> operations, std::shared_ptr<const FaultList> faults);

  protected:
    int32_t intercept(const OperationCall& call) override;

  private:
    std::shared_ptr<const FaultList> faults_;
};

// The host services of a description: its method inputs and settings, with their faults.
class DescriptionServices final : public HostServices {
  public:
    explicit DescriptionServices(std::shared_ptr<const FaultList> faults);

    void setInputs(int32_t productId, int32_t key2, int32_t key3, std::vector<typeProperty> records,
                   int32_t status);
    void setSetting(const std::wstring& name, const std::wstring& value);
    // The key the database was encrypted with: the default of the database key setting.
    void setDatabaseKey(const std::string& hexKey);

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        typeProperty& inputs) override;
    int32_t getSetting(const std::wstring& name, std::wstring& value) override;

  private:
    struct Inputs {
        std::vector<typeProperty> records;
        int32_t status = 0;
    };
    std::shared_ptr<const FaultList> faults_;
    mutable std::mutex mutex_;
    std::map<std::tuple<int32_t, int32_t, int32_t>, Inputs> inputs_;
    SimValues settings_;
    std::optional<std::string> databaseKey_;
};

}  // namespace TALVO::sim_internal
