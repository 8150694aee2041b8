#include "common/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Counters only (for the tests' failure injection and leak checks); atomic
// because instances of the 64-bit plug-in allocate on several threads at once.
std::atomic<long> gFailAt{0};
std::atomic<long> gCount{0};
std::atomic<long> gLive{0};

constexpr size_t kAlign = 16;

// The block is over-allocated by kAlign bytes; the byte offset back to the
// malloc'd start is kept in the word just below the returned pointer.
// Zero-filled blocks come from calloc, which takes large ones as fresh pages
// from the system without writing them.
void* AlignedBlock(size_t bytes, bool zeroed) {
    const long nth = gCount.fetch_add(1, std::memory_order_relaxed) + 1;
    const long failAt = gFailAt.load(std::memory_order_relaxed);
    if (failAt != 0 && nth == failAt) return nullptr;
    if (bytes > SIZE_MAX - kAlign) return nullptr;
    void* raw = zeroed ? std::calloc(bytes + kAlign, 1) : std::malloc(bytes + kAlign);
    if (raw == nullptr) return nullptr;
    uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (base + kAlign) & ~static_cast<uintptr_t>(kAlign - 1);
    unsigned char offset = static_cast<unsigned char>(aligned - base);
    reinterpret_cast<unsigned char*>(aligned)[-1] = offset;
    gLive.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* AlignedAlloc(size_t bytes) { return AlignedBlock(bytes, false); }

void* AlignedCalloc(size_t bytes) { return AlignedBlock(bytes, true); }

void AlignedFree(void* p) {
    if (p == nullptr) return;
    unsigned char* aligned = static_cast<unsigned char*>(p);
    std::free(aligned - aligned[-1]);
    gLive.fetch_sub(1, std::memory_order_relaxed);
}

void SetAllocFailure(long nth) { gFailAt.store(nth == 0 ? 0 : gCount.load() + nth); }
long AllocCount() { return gCount.load(); }
long LiveAllocations() { return gLive.load(); }
