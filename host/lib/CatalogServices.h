// The host's product database on top of other host services: the catalog's records are the
// method inputs of (product id, 1..4, 0), one lookup key per question (questionLookupKey2).
//
// The services below answer first: a triple that a machine description lists under "inputs"
// (or that one of its faults matches) is the description's; only what they do not list comes
// from the catalog. Settings are theirs alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Catalog.h"
#include "TALVO/HostServices.h"
#include "TALVO/typeProperty.h"

namespace p2phost {

class CatalogServices : public TALVO::HostServices {
  public:
    CatalogServices(std::shared_ptr<TALVO::HostServices> below, const Catalog& catalog);

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override;
    int32_t getSetting(const std::wstring& name, std::wstring& value) override;
    void signatureFileKept(int32_t productId, const std::wstring& path,
                           std::span<const TALVO::SignatureRecordPlace> records) override {
        below_->signatureFileKept(productId, path, records);
    }

  private:
    std::shared_ptr<TALVO::HostServices> below_;
    // (product id, key2) -> the records of that question; built once, read-only afterwards, so
    // the services stay safe to call from several threads.
    std::map<std::pair<int32_t, int32_t>, std::vector<TALVO::typeProperty>> catalogInputs_;
};

}  // namespace p2phost
