// A layer over the platform primitives that ends only the processes named to it: the termination
// of a named pid goes through to the platform; any other is not passed on, is answered as a
// process that survived its termination (Ok, Survived), so that nothing above this layer (the
// recorder of terminations, the core's counts, the method's answer) takes it for ended, and from
// then on is left out of this layer's listings (HidingLayer), so that a method looking for the
// next process of that name or path goes on to the others, as it does in the dry run. The pids
// it left alone are kept, for the caller to say so. terminate --pid ends the product's processes
// through it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "HidingLayer.h"
#include "TALVO/Platform.h"

namespace p2phost {

class NamedTerminations final : public HidingLayer {
  public:
    NamedTerminations(std::shared_ptr<TALVO::Platform> target, std::set<int32_t> named);

    TALVO::Outcome terminateProcess(int32_t pid, TALVO::Termination& what) override;

    const std::set<int32_t>& named() const { return named_; }
    // The pids whose termination was asked for and not passed on, each once, in the order first
    // asked. They stay left out of the listings, so that the method asked again goes past them.
    std::vector<int32_t> left() const;

  private:
    const std::set<int32_t> named_;
    mutable std::mutex mutex_;
    std::vector<int32_t> left_;
};

}  // namespace p2phost
