#include "TALVO/HostServices.h"

#include <atomic>
#include <mutex>

namespace TALVO {
namespace {

// As the machine in use: calls read the raw pointer, `owner` keeps the services alive.
struct ServicesSlot {
    std::mutex mutex;
    std::shared_ptr<HostServices> owner = std::make_shared<NoHostServices>();
    std::atomic<HostServices*> current{owner.get()};
};

ServicesSlot& slot() {
    static ServicesSlot instance;
    return instance;
}

}  // namespace

HostServices::~HostServices() = default;

void useHostServices(std::shared_ptr<HostServices> services) {
    ServicesSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.owner = services ? std::move(services) : std::make_shared<NoHostServices>();
    s.current.store(s.owner.get(), std::memory_order_release);
}

HostServices& currentHostServices() {
    return *slot().current.load(std::memory_order_acquire);
}

}  // namespace TALVO
