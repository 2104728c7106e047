// HostServices: what the host framework delivers to its modules, apart from the machine: the
// host's product database (the method inputs) and the settings; and where a module tells what
// its signature readings matched, for a host that shows why a product was found.
//
// CDbUtils::getInputsForMethod and CSettings::GetValue forward to the services in use. A host
// sets them once, before it calls a module; a simulation answers them from its description.
//
// Thread safety: every implementation is safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "TALVO/Export.h"

namespace TALVO {

class typeProperty;

// A record of a product's section of the detection database: the bytes at `offset`.
struct SignatureRecordPlace {
    uint32_t offset = 0;
    uint32_t size = 0;  // the byte count
};

class TALVO_API HostServices {
  public:
    virtual ~HostServices();

    // The method inputs of (productId, key2, key3). Empty: this database does not list that
    // triple (the core answers -1, or a layer below asks another database); otherwise its
    // status: 0 with `inputs` holding the input records, or negative.
    virtual std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                                typeProperty& inputs) = 0;
    // 0 and the value of a setting; -1 when it is not given.
    virtual int32_t getSetting(const std::wstring& name, std::wstring& value) = 0;
    // A signature reading of `productId` found the product and kept the executable at `path`,
    // which matched `records` of the section, in the reading's order. Told once per file kept,
    // as the reading ends. The default keeps nothing; a layer over other services passes it on.
    virtual void signatureFileKept(int32_t /*productId*/, const std::wstring& /*path*/,
                                   std::span<const SignatureRecordPlace> /*records*/) {}
};

// No product database and no settings: the services in use before any useHostServices.
class TALVO_API NoHostServices : public HostServices {
  public:
    std::optional<int32_t> lookUpInputs(int32_t, int32_t, int32_t, typeProperty&) override {
        return std::nullopt;
    }
    int32_t getSetting(const std::wstring&, std::wstring&) override { return -1; }
};

// Makes `services` the services in use (null: NoHostServices). Replace them only while no call
// into the core runs.
TALVO_API void useHostServices(std::shared_ptr<HostServices> services);
TALVO_API HostServices& currentHostServices();

}  // namespace TALVO
