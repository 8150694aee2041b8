#include "common/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
// Counters only (for the tests' failure injection and leak checks); atomic
// because instances of the 64-bit plug-in allocate on several threads at once.
std::atomic<long> gFailAt{0};
std::atomic<long> gCount{0};
std::atomic<long> gLive{0};

constexpr size_t kAlign = 16;

#if defined(__linux__)
// Large zero-filled blocks (the frequency view's matrix, 32 MB at 1080p, made and
// released once per frame) are mapped in whole 2 MB pages with transparent
// huge pages asked for: a fresh mapping costs a page fault per page touched,
// and 4 KB pages made those faults cost as much as a third of the transform.
// The mapping's length sits at its start; the block begins kHeader bytes in,
// and the byte just below it is 0, which no malloc'd block has there.
constexpr size_t kMapFrom = size_t{8} << 20;
constexpr size_t kHuge = size_t{2} << 20;
constexpr size_t kHeader = 64;

void* MappedBlock(size_t bytes) {
    if (bytes > SIZE_MAX / 2 - kHeader - 2 * kHuge) return nullptr;
    const size_t length = (bytes + kHeader + kHuge - 1) & ~(kHuge - 1);
    const size_t span = length + kHuge;  // room to start on a 2 MB boundary
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(m);
    const uintptr_t base = (start + kHuge - 1) & ~static_cast<uintptr_t>(kHuge - 1);
    if (base > start) munmap(m, base - start);
    if (start + span > base + length) {
        munmap(reinterpret_cast<void*>(base + length), start + span - (base + length));
    }
    madvise(reinterpret_cast<void*>(base), length, MADV_HUGEPAGE);
    *reinterpret_cast<size_t*>(base) = length;
    unsigned char* block = reinterpret_cast<unsigned char*>(base) + kHeader;
    block[-1] = 0;
    return block;
}

void ReleaseMapped(unsigned char* block) {
    unsigned char* base = block - kHeader;
    munmap(base, *reinterpret_cast<size_t*>(base));
}
#endif

// The block is over-allocated by kAlign bytes; the byte offset back to the
// malloc'd start is kept in the word just below the returned pointer.
// Zero-filled blocks come from calloc, which takes large ones as fresh pages
// from the system without writing them.
void* AlignedBlock(size_t bytes, bool zeroed) {
    const long nth = gCount.fetch_add(1, std::memory_order_relaxed) + 1;
    const long failAt = gFailAt.load(std::memory_order_relaxed);
    if (failAt != 0 && nth == failAt) return nullptr;
    if (bytes > SIZE_MAX - kAlign) return nullptr;
#if defined(__linux__)
    if (zeroed && bytes >= kMapFrom) {
        void* block = MappedBlock(bytes);
        if (block != nullptr) gLive.fetch_add(1, std::memory_order_relaxed);
        return block;
    }
#endif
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
#if defined(__linux__)
    if (aligned[-1] == 0) {
        ReleaseMapped(aligned);
        gLive.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
#endif
    std::free(aligned - aligned[-1]);
    gLive.fetch_sub(1, std::memory_order_relaxed);
}

void SetAllocFailure(long nth) { gFailAt.store(nth == 0 ? 0 : gCount.load() + nth); }
long AllocCount() { return gCount.load(); }
long LiveAllocations() { return gLive.load(); }
