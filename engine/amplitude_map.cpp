#include "engine/amplitude_map.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "engine/intops.h"
#include "engine/kernels.h"

static_assert(std::endian::native == std::endian::little,
              "the iqMap copy relies on little-endian words");

namespace {

int32_t Abs32(int32_t v) { return v < 0 ? -v : v; }

// Number of k >= 0 with k*step + span < limit.
int32_t CountFitting(int32_t span, int32_t step, int32_t limit) {
    if (span >= limit) return 0;
    return (limit - 1 - span) / step + 1;
}

void ZeroMap(int32_t h, int32_t maxW, int16_t* scratch) {
    const size_t m = static_cast<size_t>(maxW) * static_cast<size_t>(h);
    std::memset(scratch + m, 0, 4 * m);
}

}  // namespace

void WindowSumsReference(const int16_t* cosProducts, const int16_t* sinProducts, ptrdiff_t stride,
                         int32_t rows, int32_t pairs, int32_t stepPairs, int32_t count,
                         uint32_t* cosSums, uint32_t* sinSums) {
    for (int32_t k = 0; k < count; ++k) {
        const ptrdiff_t left = 2 * static_cast<ptrdiff_t>(k) * stepPairs;  // slot of entry k*stepPairs
        uint32_t sc = 0, ss = 0;
        for (int32_t r = 0; r < rows; ++r) {
            const ptrdiff_t base = static_cast<ptrdiff_t>(r) * stride + left;
            for (int32_t p = 0; p < pairs; ++p) {
                sc += static_cast<uint32_t>(LoadU32(cosProducts + base + 2 * p));
                ss += static_cast<uint32_t>(LoadU32(sinProducts + base + 2 * p));
            }
        }
        cosSums[k] = sc;
        sinSums[k] = ss;
    }
}

MapGeometry ComputeMapGeometry(int32_t w, int32_t h, int32_t hFreq, int32_t vFreq) {
    MapGeometry g{};
    g.periodX = 131072 / hFreq;
    g.periodY = 131072 / vFreq;
    g.windowPairs = Abs32(g.periodX) / 2;
    if (g.windowPairs < 2) g.windowPairs = 2;
    g.stepX = g.windowPairs + (g.windowPairs % 2);
    g.windowRows = Abs32(g.periodY);
    if (g.windowRows < 2) g.windowRows = 2;
    g.bandRows = g.windowRows / 2;
    if (g.bandRows < 1) g.bandRows = 1;
    g.rowShift = g.bandRows / 2;
    g.windowsAcross = CountFitting(2 * g.windowPairs, g.stepX, w);
    g.bandsDown = CountFitting(g.windowRows, g.bandRows, h);
    return g;
}

void BuildAmplitudeMap(int32_t w, int32_t h, int32_t maxW, const FilterSettings& settings,
                       int16_t* scratch, IqPair* blockMap, IqPair frameIq) {
    const int32_t hFreq = HFreq(settings);
    const int32_t vFreq = VFreq(settings);
    if (hFreq == 0 || vFreq == 0) {
        ZeroMap(h, maxW, scratch);
        return;
    }
    const MapGeometry g = ComputeMapGeometry(w, h, hFreq, vFreq);
    if (g.windowsAcross < 2 || g.bandsDown < 2) {
        ZeroMap(h, maxW, scratch);
        return;
    }
    const int32_t i0 = IqI(frameIq);
    const int32_t q0 = IqQ(frameIq);
    const int32_t frameEnergy = WrapAdd32(WrapMul32(i0, i0), WrapMul32(q0, q0));
    const int32_t strongLimit = WrapMul32(2, frameEnergy);
    const int32_t weakLimit = frameEnergy / 2;
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    const int16_t* cosProducts = scratch + m;
    const int16_t* sinProducts = scratch + 2 * m;
    const int32_t n = g.windowPairs * g.windowRows;
    const int32_t half = g.stepX / 2;
    const int32_t across = g.windowsAcross;
    const size_t rowBytesUsed = static_cast<size_t>(w) * sizeof(IqPair);
    const EngineKernels& kernels = Kernels();

    for (int32_t j = 0; j < g.bandsDown; ++j) {
        const int32_t top = j * g.bandRows;
        const ptrdiff_t topSlot = static_cast<ptrdiff_t>(top) * maxW;
        // The band's first map row serves as scratch until it is written: the
        // window sums in entries 0 .. 2*across - 1 (2*across < w), then the
        // chosen pairs in entries 0 .. across - 1.
        IqPair* first = blockMap + topSlot;
        uint32_t* cosSums = first;
        uint32_t* sinSums = first + across;
        kernels.windowSums(cosProducts + topSlot, sinProducts + topSlot, maxW, g.windowRows,
                           g.windowPairs, half, across, cosSums, sinSums);
        for (int32_t k = 0; k < across; ++k) {
            const int32_t ic = Asr32(static_cast<int32_t>(cosSums[k]) / n, 11);
            const int32_t qc = Asr32(static_cast<int32_t>(sinSums[k]) / n, 11);
            const int32_t windowEnergy = WrapAdd32(WrapMul32(ic, ic), WrapMul32(qc, qc));
            IqPair pair;
            if (windowEnergy > strongLimit) {
                pair = PackIq(i0, q0);
            } else if (windowEnergy < weakLimit) {
                pair = 0;
            } else {
                pair = PackIq(ic, qc);
            }
            first[k] = pair;
        }
        // Each window's pair over its block, the last one stretched to the right
        // edge, the whole row shifted right by half a step: column x holds the
        // pair of window clamp((x - half) / stepX, 0, across - 1) (window 0 below
        // half). Filled right to left, so the pairs still to be read (entries
        // below k) are never overwritten first.
        for (int32_t k = across - 1; k >= 0; --k) {
            const IqPair pair = first[k];
            const int32_t begin = k == 0 ? 0 : half + k * g.stepX;
            const int32_t end = k == across - 1 ? w : half + (k + 1) * g.stepX;
            for (int32_t x = begin; x < end; ++x) first[x] = pair;
        }
        for (int32_t r = top + 1; r < top + g.bandRows; ++r) {
            std::memcpy(blockMap + static_cast<ptrdiff_t>(r) * maxW, first, rowBytesUsed);
        }
    }
    const int32_t below = g.bandsDown * g.bandRows;
    const IqPair* last = blockMap + static_cast<ptrdiff_t>(below - 1) * maxW;
    for (int32_t r = below; r < h; ++r) {
        std::memcpy(blockMap + static_cast<ptrdiff_t>(r) * maxW, last,
                    static_cast<size_t>(maxW) * sizeof(IqPair));
    }
    // blockMap entries are little-endian words, the same byte layout as the
    // two-slot iqMap entries, which start only on 2-byte boundaries.
    unsigned char* iqMap = reinterpret_cast<unsigned char*>(scratch + m);
    const size_t rowBytes = static_cast<size_t>(maxW) * sizeof(IqPair);
    for (int32_t r = 0; r < h; ++r) {
        const int32_t src = r < g.rowShift ? r : r - g.rowShift;
        std::memcpy(iqMap + static_cast<size_t>(r) * rowBytes,
                    blockMap + static_cast<ptrdiff_t>(src) * maxW, rowBytes);
    }
}
