/*
 * Builds a table of catalog inputs once at construction and answers lookups from it, passing on
 * whatever the table does not hold or the wrapped machine claims for itself.
 */
#include "CatalogInputsMachine.h"

namespace p2phost {

CatalogInputsMachine::CatalogInputsMachine(std::shared_ptr<TALVO::Machine> inner,
                                           const Catalog& catalog, AnswersItself answersItself)
    : MachineWrapper(std::move(inner)), answersItself_(std::move(answersItself)) {
    for (const Product& product : catalog.products) {
        for (Question question : kQuestions) {
            if (const auto& asked = product.question(question)) {
                catalogInputs_[{product.id, questionLookupKey2(question)}] = inputRecords(*asked);
            }
        }
    }
}

int32_t CatalogInputsMachine::getInputsForMethod(int32_t productId, int32_t key2, int32_t key3,
                                                 TALVO::typeProperty& inputs) {
    // An empty answersItself_ is tested before the call, since calling an empty std::function
    // throws; without one, the catalog wins whenever it has the question.
    if (key3 == 0 && !(answersItself_ && answersItself_(productId, key2, key3))) {
        if (const auto it = catalogInputs_.find({productId, key2}); it != catalogInputs_.end()) {
            // Starts from a fresh property so that records already in the caller's object do not
            // mix with the catalog's.
            inputs = TALVO::typeProperty();
            for (const TALVO::typeProperty& record : it->second) {
                inputs.addVecRecord(record);
            }
            return 0;
        }
    }
    return target().getInputsForMethod(productId, key2, key3, inputs);
}

}  // namespace p2phost
