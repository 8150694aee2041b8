#include "engine/block_pass.h"

#include <cstddef>
#include <cstring>

#include "engine/amplitude_map.h"
#include "engine/correlate.h"
#include "common/intops.h"

namespace {

int32_t SquaredAmplitude(IqPair iq) {
    return WrapAdd32(WrapMul32(IqI(iq), IqI(iq)), WrapMul32(IqQ(iq), IqQ(iq)));
}

IqPair EstimateFromTotals(const int64_t* totals, int64_t d) {
    return PackIq(EstimateFromTotal(totals[0], d), EstimateFromTotal(totals[1], d));
}

void AddInto(uint32_t* dst, const uint32_t* src, int32_t n) {
    for (int32_t e = 0; e < n; ++e) dst[e] += src[e];
}

}  // namespace

BlockPassResult BlockPassFused(const EngineKernels& k, const FilterSettings& settings,
                               const FrameView& f, const int16_t* cosTable, const int16_t* sinTable,
                               IqPair* blockMap, int32_t limit) {
    const int32_t w = f.w, h = f.h, maxW = f.maxW, channel = settings.channel;
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW || w4 <= 0 || h <= 0) return {0, 0};  // the estimate is 0, nothing is removed
    const int64_t d = WrapMul32(w4 / 2, h);
    if (d == 0) return {0, 0};
    int64_t totals[2] = {0, 0};
    const int32_t hFreq = HFreq(settings);
    const int32_t vFreq = VFreq(settings);
    MapGeometry g{};
    bool mapped = hFreq != 0 && vFreq != 0;
    if (mapped) {
        g = ComputeMapGeometry(w, h, hFreq, vFreq);
        mapped = g.windowsAcross >= 2 && g.bandsDown >= 2;
    }
    if (!mapped) {
        // The map is all zero: the subtraction takes 0 off every pixel.
        k.correlateRowsFused(w, h, maxW, f.edit, channel, cosTable, sinTable, nullptr, nullptr,
                             totals);
        const IqPair iq = EstimateFromTotals(totals, d);
        return {iq, SquaredAmplitude(iq)};
    }

    // Column sums (one per product entry, cosine then sine), then two sets of
    // window sums, at the start of the product region, 4-byte aligned: at most
    // 4*(W4 + 2*windowsAcross) + 4 < 8*maxW + 4 bytes of its 4*maxW*h (h >= 4
    // for two bands).
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    unsigned char* region = reinterpret_cast<unsigned char*>(ScratchSlots(f) + m);
    region += (4 - reinterpret_cast<uintptr_t>(region) % 4) % 4;
    const int32_t entries = w4 / 2;
    const int32_t across = g.windowsAcross;
    uint32_t* colCos = reinterpret_cast<uint32_t*>(region);
    uint32_t* colSin = colCos + entries;
    uint32_t* sums = colSin + entries;  // cosine sums of window k at k, sine at across + k
    const int32_t half = g.stepX / 2;
    auto rowsAt = [&](int32_t r) { return f.edit + static_cast<ptrdiff_t>(r) * maxW; };
    auto tableAt = [&](const int16_t* t, int32_t r) {
        return t + static_cast<ptrdiff_t>(r) * maxW;
    };
    auto accumulate = [&](int32_t first, int32_t rows) {
        k.correlateRowsFused(w, rows, maxW, rowsAt(first), channel, tableAt(cosTable, first),
                             tableAt(sinTable, first), colCos, colSin, totals);
    };
    // The window sums over the column sums so far (one row of products).
    auto windowSums = [&]() {
        k.windowSums(reinterpret_cast<const int16_t*>(colCos),
                     reinterpret_cast<const int16_t*>(colSin), 0, 1, g.windowPairs, half, across,
                     sums, sums + across);
    };
    auto bandRow = [&](int32_t j) {
        return blockMap + static_cast<ptrdiff_t>(j) * g.bandRows * maxW;
    };

    // Band j's windows cover the half bands j and j + 1 (bandRows rows each,
    // half band i from row i*bandRows) and, when windowRows is odd, one more
    // row: the first of half band j + 2. Sums are modulo 2^32, so each half
    // band is summed once and its window sums added to both bands that hold
    // it; band j's sums gather in entries 0 .. 2*across - 1 of its first
    // blockMap row, as in BuildAmplitudeMap.
    const bool extraRow = g.windowRows - 2 * g.bandRows != 0;
    const size_t colBytes = 2 * static_cast<size_t>(entries) * sizeof(uint32_t);
    for (int32_t i = 0; i <= g.bandsDown + (extraRow ? 1 : 0); ++i) {
        const int32_t top = i * g.bandRows;
        std::memset(colCos, 0, colBytes);
        int32_t done = 0;
        if (extraRow && i >= 2) {  // row top closes band i - 2
            accumulate(top, 1);
            windowSums();
            AddInto(bandRow(i - 2), sums, 2 * across);
            done = 1;
        }
        if (i > g.bandsDown) break;  // only the last band's extra row lies here
        accumulate(top + done, g.bandRows - done);
        windowSums();
        if (i < g.bandsDown) std::memcpy(bandRow(i), sums, 2 * across * sizeof(uint32_t));
        if (i >= 1) AddInto(bandRow(i - 1), sums, 2 * across);
    }
    const int32_t covered = (g.bandsDown + 1) * g.bandRows + (extraRow ? 1 : 0);
    k.correlateRowsFused(w, h - covered, maxW, rowsAt(covered), channel, tableAt(cosTable, covered),
                         tableAt(sinTable, covered), nullptr, nullptr, totals);
    const IqPair iq = EstimateFromTotals(totals, d);
    const BlockPassResult result{iq, SquaredAmplitude(iq)};
    if (result.squaredAmplitude < limit) return result;

    for (int32_t j = 0; j < g.bandsDown; ++j) FinishBandRow(g, w, iq, bandRow(j));
    // Row y takes the map row of band clamp((y - rowShift) / bandRows), rows
    // above rowShift that of band 0 (BuildAmplitudeMap's copy into the iqMap).
    const int32_t below = g.bandsDown * g.bandRows;
    const int32_t cols = w4 < w ? 0 : w;
    for (int32_t y = 0; y < h && cols > 0; ++y) {
        int32_t src = y < g.rowShift ? y : y - g.rowShift;
        if (src >= below) src = below - 1;
        k.subtractMapRowFused(cols, rowsAt(y), channel, bandRow(src / g.bandRows),
                              tableAt(cosTable, y), tableAt(sinTable, y));
    }
    return result;
}
