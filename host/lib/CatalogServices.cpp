/*
 * Layers a catalog table, filled in the constructor, under the answers of other host services. A
 * lookup falls through to the table only when the services below return no status at all.
 */
#include "CatalogServices.h"

namespace p2phost {

CatalogServices::CatalogServices(std::shared_ptr<TALVO::HostServices> below, const Catalog& catalog)
    : below_(below ? std::move(below) : std::make_shared<TALVO::NoHostServices>()) {
    for (const Product& product : catalog.products) {
        for (Question question : kQuestions) {
            if (const auto& asked = product.question(question)) {
                catalogInputs_[{product.id, questionLookupKey2(question)}] = inputRecords(*asked);
            }
        }
    }
}

std::optional<int32_t> CatalogServices::lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                                     TALVO::typeProperty& inputs) {
    // Any status ends the lookup, a negative one included, so an error from below is not covered
    // up by catalog records.
    if (const std::optional<int32_t> status = below_->lookUpInputs(productId, key2, key3, inputs)) {
        return status;
    }
    if (key3 != 0) {
        return std::nullopt;
    }
    const auto it = catalogInputs_.find({productId, key2});
    if (it == catalogInputs_.end()) {
        // An empty optional means nobody here answers, which differs from status 0 with no
        // records.
        return std::nullopt;
    }
    inputs = TALVO::typeProperty();
    for (const TALVO::typeProperty& record : it->second) {
        inputs.addVecRecord(record);
    }
    return 0;
}

int32_t CatalogServices::getSetting(const std::wstring& name, std::wstring& value) {
    return below_->getSetting(name, value);
}

}  // namespace p2phost
