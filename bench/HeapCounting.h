// Every allocation of a benchmark program through operator new counted, live and at its peak
// (HeapCounting.cpp replaces the global operator new and delete of the program that links it).
#pragma once

#include <atomic>
#include <cstddef>

namespace heap {

extern std::atomic<std::size_t> live;
extern std::atomic<std::size_t> peak;

// Restarts the peak at what is live now, and returns that.
inline std::size_t restartPeak() {
    const std::size_t now = live.load();
    peak.store(now);
    return now;
}

}  // namespace heap
