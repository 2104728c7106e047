// Asking a simulated machine what the core asks its host services and its decryption, through
// the core's own static operations, with the machine in use only for the call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TALVO/SimulatedMachine.h"
#include "TALVO/TALVOCore.h"

namespace TALVO {

// Puts `m` in use, with its host services, for the life of the guard: the core's static
// operations then answer from it, as they do for the module.
class InUse {
  public:
    explicit InUse(SimulatedMachine& m) {
        useSimulation(std::shared_ptr<SimulatedMachine>(&m, [](SimulatedMachine*) {}));
    }
    ~InUse() { useSimulation(nullptr); }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;
};

inline int32_t inputsOf(SimulatedMachine& m, int32_t productId, int32_t key2, int32_t key3,
                        typeProperty& inputs) {
    InUse inUse(m);
    return CDbUtils::getInputsForMethod(productId, key2, key3, nullptr, nullptr, inputs);
}

inline int32_t settingOf(SimulatedMachine& m, const std::wstring& name, std::wstring& value) {
    InUse inUse(m);
    return CSettings::GetValue(name, value);
}

inline int32_t decryptOn(SimulatedMachine& m, const std::string& file, const std::string& key,
                         std::string& data) {
    InUse inUse(m);
    return CryptoDES::Crypt_From_File_To_Data(file, key, data);
}

}  // namespace TALVO
