/*
 * Replaces the plain global operator new and delete so that each block carries its requested size
 * in a header: allocate adds that size to live and raises peak, and release reads it back to
 * subtract it.
 */
#include "HeapCounting.h"

#include <cstdlib>
#include <new>

namespace heap {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

namespace {

// A header before each block holds its size.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = live.fetch_add(size) + size;
    std::size_t seen = peak.load();
    // A failed exchange reloads `seen`, so the loop also ends when another thread has raised the
    // peak to `now` or beyond.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    // The header is as long as the largest fundamental alignment, so the caller's pointer keeps
    // malloc's alignment.
    return block + kHeader;
}

void release(void* pointer) {
    if (pointer != nullptr) {
        auto* block = static_cast<unsigned char*>(pointer) - kHeader;
        live.fetch_sub(*reinterpret_cast<std::size_t*>(block));
        std::free(block);
    }
}

}  // namespace
}  // namespace heap

void* operator new(std::size_t size) {
    return heap::allocate(size);
}
void* operator new[](std::size_t size) {
    return heap::allocate(size);
}
void operator delete(void* pointer) noexcept {
    heap::release(pointer);
}
void operator delete[](void* pointer) noexcept {
    heap::release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    heap::release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    heap::release(pointer);
}
