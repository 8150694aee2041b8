#include "engine/amplitude_map.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "common/frequency.h"
#include "common/intops.h"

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
        const ptrdiff_t left =
            2 * static_cast<ptrdiff_t>(k) * stepPairs;  // slot of entry k*stepPairs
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
    g.periodX = kFreqCycle / hFreq;
    g.periodY = kFreqCycle / vFreq;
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

void FinishBandRow(const MapGeometry& g, int32_t w, IqPair frameIq, IqPair* row) {
    const int32_t i0 = IqI(frameIq);
    const int32_t q0 = IqQ(frameIq);
    const int32_t frameEnergy = WrapAdd32(WrapMul32(i0, i0), WrapMul32(q0, q0));
    const int32_t strongLimit = WrapMul32(2, frameEnergy);
    const int32_t weakLimit = frameEnergy / 2;
    const int32_t n = g.windowPairs * g.windowRows;
    const int32_t half = g.stepX / 2;
    const int32_t across = g.windowsAcross;
    // Pair k replaces cosine sum k; the sums of windows above k are read later.
    const uint32_t* cosSums = row;
    const uint32_t* sinSums = row + across;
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
        row[k] = pair;
    }
    // Each window's pair over its block, the last one stretched to the right
    // edge, the whole row shifted right by half a step: column x holds the
    // pair of window clamp((x - half) / stepX, 0, across - 1) (window 0 below
    // half). Filled right to left, so the pairs still to be read (entries
    // below k) are never overwritten first.
    for (int32_t k = across - 1; k >= 0; --k) {
        const IqPair pair = row[k];
        const int32_t begin = k == 0 ? 0 : half + k * g.stepX;
        const int32_t end = k == across - 1 ? w : half + (k + 1) * g.stepX;
        for (int32_t x = begin; x < end; ++x) row[x] = pair;
    }
}

void BuildAmplitudeMap(const EngineKernels& kernels, int32_t w, int32_t h, int32_t maxW,
                       const FilterSettings& settings, int16_t* scratch, IqPair* blockMap,
                       IqPair frameIq) {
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
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    const int16_t* cosProducts = scratch + m;
    const int16_t* sinProducts = scratch + 2 * m;
    const int32_t half = g.stepX / 2;
    const int32_t across = g.windowsAcross;

    // Window sums and pairs, band by band. Window sums are modulo 2^32, so a
    // band's sums are those of its upper half (rows T .. T + bandRows - 1) plus
    // those of the next band's upper half, plus one more row when windowRows is
    // odd (2*bandRows + 1): every product row is summed once, not twice. The
    // half-band sums of band j sit in the band's first blockMap row, entries
    // 0 .. 2*across - 1 (2*across < w); the band's window sums replace them,
    // then the chosen pairs (entries 0 .. across - 1), then the finished row.
    const int32_t extraRow = g.windowRows - 2 * g.bandRows;  // 0 or 1
    auto halfSums = [&](int32_t firstRow, int32_t rows, uint32_t* out) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(firstRow) * maxW;
        kernels.windowSums(cosProducts + at, sinProducts + at, maxW, rows, g.windowPairs, half,
                           across, out, out + across);
    };
    halfSums(0, g.bandRows, blockMap);
    for (int32_t j = 0; j < g.bandsDown; ++j) {
        const int32_t top = j * g.bandRows;
        IqPair* first = blockMap + static_cast<ptrdiff_t>(top) * maxW;
        // Rows T + bandRows .. T + 2*bandRows - 1 exist (they lie in the window);
        // so does row T + 2*bandRows, the extra row, the window's last.
        uint32_t* next = blockMap + static_cast<ptrdiff_t>(top + g.bandRows) * maxW;
        halfSums(top + g.bandRows, g.bandRows, next);
        for (int32_t e = 0; e < 2 * across; ++e) first[e] += next[e];
        if (extraRow != 0) {
            // The extra row is the first row of band j + 2, whose half sums are
            // formed only after this band is done.
            uint32_t* extra = blockMap + static_cast<ptrdiff_t>(top + 2 * g.bandRows) * maxW;
            halfSums(top + 2 * g.bandRows, 1, extra);
            for (int32_t e = 0; e < 2 * across; ++e) first[e] += extra[e];
        }
        FinishBandRow(g, w, frameIq, first);
    }

    // The map, written once every window sum has been formed. Row y is the
    // assembled map's row src = y (y < rowShift) or y - rowShift, that is its
    // band's finished row in columns below w (rows from bandsDown*bandRows on
    // repeat the last band) and, from column w on, what blockMap row src (or
    // the last band's last row) held there: those columns are never written
    // here. Only the first row of each band is assembled in blockMap; the other
    // rows of blockMap keep their earlier content below w as well.
    // blockMap entries are little-endian words, the same byte layout as the
    // two-slot iqMap entries, which start only on 2-byte boundaries.
    unsigned char* iqMap = reinterpret_cast<unsigned char*>(scratch + m);
    const int32_t below = g.bandsDown * g.bandRows;
    const size_t rowBytes = static_cast<size_t>(maxW) * sizeof(IqPair);
    const size_t usedBytes = static_cast<size_t>(w) * sizeof(IqPair);
    for (int32_t r = 0; r < h; ++r) {
        int32_t src = r < g.rowShift ? r : r - g.rowShift;
        if (src >= below) src = below - 1;
        const int32_t band = src / g.bandRows;
        unsigned char* out = iqMap + static_cast<size_t>(r) * rowBytes;
        std::memcpy(out, blockMap + static_cast<ptrdiff_t>(band) * g.bandRows * maxW, usedBytes);
        std::memcpy(out + usedBytes, blockMap + static_cast<ptrdiff_t>(src) * maxW + w,
                    rowBytes - usedBytes);
    }
}
