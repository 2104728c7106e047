// The clock that the start times of /proc/PID/stat count in.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace TALVO::procfs {

// Ticks of CLOCK_BOOTTIME, _SC_CLK_TCK per second.
class TickClock {
  public:
    TickClock() {
        const long perSecond = ::sysconf(_SC_CLK_TCK);
        nanosPerTick_ =
            perSecond > 0 ? 1'000'000'000u / static_cast<uint64_t>(perSecond) : 10'000'000u;
    }
    uint64_t now() const {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        const auto nanos =
            static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
        return nanos / nanosPerTick_;
    }

  private:
    uint64_t nanosPerTick_;
};

}  // namespace TALVO::procfs
