#include "engine/buffers.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/alloc.h"

namespace {

void FreeAll(WorkBuffers& b) {
    AlignedFree(b.cosTable);
    b.cosTable = nullptr;
    AlignedFree(b.sinTable);
    b.sinTable = nullptr;
    AlignedFree(b.blockMap);
    b.blockMap = nullptr;
}

// Byte size of n entries of `entry` bytes, or 0 when it does not fit. A zero
// entry count still gets a minimal block so that "all present" holds.
size_t SizeFor(int64_t n, size_t entry) {
    if (n < 0) return 0;
    if (n == 0) return 16;
    if (static_cast<uint64_t>(n) > (SIZE_MAX - 16) / entry) return 0;
    return static_cast<size_t>(n) * entry;
}

void* Request(int64_t n, size_t entry) {
    size_t bytes = SizeFor(n, entry);
    return bytes == 0 ? nullptr : AlignedAlloc(bytes);
}

}  // namespace

int EnsureBuffers(EngineState& state, int32_t h, int32_t maxW) {
    WorkBuffers& b = state.buffers;
    if (maxW == b.allocMaxW && h == b.allocH && b.cosTable != nullptr && b.sinTable != nullptr &&
        b.blockMap != nullptr) {
        return 1;
    }
    FreeAll(b);
    // Widened product: h * maxW must not wrap into a small allocation that the
    // kernels would then overrun. The entry count n is a signed 32-bit quantity
    // (the kernels index and size the frame in 32 bits), so a frame whose n does
    // not fit counts as exhausted memory on every platform.
    int64_t n = static_cast<int64_t>(h) * static_cast<int64_t>(maxW);
    if (h < 0 || maxW < 0 || n > INT32_MAX) n = -1;
    b.cosTable = static_cast<int16_t*>(Request(n, 2));
    b.sinTable = static_cast<int16_t*>(Request(n, 2));
    b.blockMap = static_cast<IqPair*>(Request(n, 4));
    if (b.cosTable == nullptr || b.sinTable == nullptr || b.blockMap == nullptr) {
        FreeAll(b);
        return 0;
    }
    b.allocMaxW = maxW;
    b.allocH = h;
    state.key = CarrierKey{};
    return 1;
}

void ReleaseWorkBuffers(EngineState& state) { FreeAll(state.buffers); }

void BuildCarrierTablesReference(int32_t hFreq, int32_t vFreq, int32_t w, int32_t h, int32_t maxW,
                                 int16_t* cosTable, int16_t* sinTable) {
    const double wx = static_cast<double>(hFreq) * kFreqStep;
    const double wy = static_cast<double>(vFreq) * kFreqStep;
    for (int32_t i = 0; i < h; ++i) {
        const double phi = static_cast<double>(i) * wy;
        int16_t* c = cosTable + static_cast<ptrdiff_t>(i) * maxW;
        int16_t* s = sinTable + static_cast<ptrdiff_t>(i) * maxW;
        for (int32_t j = 0; j < w; ++j) {
            const double angle = static_cast<double>(j) * wx + phi;
            c[j] = static_cast<int16_t>(std::floor(std::cos(angle) * 2048.0 + 0.5));
            s[j] = static_cast<int16_t>(std::floor(std::sin(angle) * 2048.0 + 0.5));
        }
        for (int32_t j = w; j < maxW; ++j) {
            c[j] = 0;
            s[j] = 0;
        }
    }
}

int UpdateCarrierTables(const EngineKernels& kernels, EngineState& state, const FilterSettings& s,
                        int32_t w, int32_t h, int32_t maxW) {
    WorkBuffers& b = state.buffers;
    if (b.sinTable == nullptr || b.cosTable == nullptr) return 1;
    CarrierKey& k = state.key;
    if (s.hFine == k.hFine && s.hCoarse == k.hCoarse && s.vFine == k.vFine &&
        s.vCoarse == k.vCoarse && w == k.w && h == k.h) {
        return 0;
    }
    kernels.buildCarrierTables(HFreq(s), VFreq(s), w, h, maxW, b.cosTable, b.sinTable);
    k.hFine = s.hFine;
    k.hCoarse = s.hCoarse;
    k.vFine = s.vFine;
    k.vCoarse = s.vCoarse;
    k.w = w;
    k.h = h;
    return 0;
}
