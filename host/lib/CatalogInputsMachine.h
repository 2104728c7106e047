// The host's product database on top of a machine: a Machine that forwards every operation to
// the machine it wraps, except that it serves the catalog's records as the method inputs of
// (product id, 1..4, 0), one lookup key per question (questionLookupKey2).
//
// The wrapped machine's own answers win: a triple that its description lists under "inputs",
// and any lookup that a getInputsForMethod fault of the description matches, go to it
// (SimulatedMachine::answersInputs tells).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Catalog.h"
#include "TALVO/Machine.h"
#include "TALVO/typeProperty.h"

namespace p2phost {

class CatalogInputsMachine : public TALVO::MachineWrapper {
  public:
    // Whether the wrapped machine answers an inputs lookup itself.
    using AnswersItself = std::function<bool(int32_t productId, int32_t key2, int32_t key3)>;

    CatalogInputsMachine(std::shared_ptr<TALVO::Machine> inner, const Catalog& catalog,
                         AnswersItself answersItself);

    int32_t getInputsForMethod(int32_t productId, int32_t key2, int32_t key3,
                               TALVO::typeProperty& inputs) override;

  private:
    AnswersItself answersItself_;
    // (product id, key2) -> the records of that question; built once, read-only afterwards, so
    // the machine stays safe to call from several threads as the Machine interface requires.
    std::map<std::pair<int32_t, int32_t>, std::vector<TALVO::typeProperty>> catalogInputs_;
};

}  // namespace p2phost
