#include "common/alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
long gFailAt = 0;
long gCount = 0;
long gLive = 0;

constexpr size_t kAlign = 16;
}  // namespace

// The block is over-allocated by kAlign bytes; the byte offset back to the
// malloc'd start is kept in the word just below the returned pointer.
void* AlignedAlloc(size_t bytes) {
    ++gCount;
    if (gFailAt != 0 && gCount == gFailAt) return nullptr;
    if (bytes > SIZE_MAX - kAlign) return nullptr;
    void* raw = std::malloc(bytes + kAlign);
    if (raw == nullptr) return nullptr;
    uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (base + kAlign) & ~static_cast<uintptr_t>(kAlign - 1);
    unsigned char offset = static_cast<unsigned char>(aligned - base);
    reinterpret_cast<unsigned char*>(aligned)[-1] = offset;
    ++gLive;
    return reinterpret_cast<void*>(aligned);
}

void* AlignedCalloc(size_t bytes) {
    void* p = AlignedAlloc(bytes);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

void AlignedFree(void* p) {
    if (p == nullptr) return;
    unsigned char* aligned = static_cast<unsigned char*>(p);
    std::free(aligned - aligned[-1]);
    --gLive;
}

void SetAllocFailure(long nth) { gFailAt = nth == 0 ? 0 : gCount + nth; }
long AllocCount() { return gCount; }
long LiveAllocations() { return gLive; }
