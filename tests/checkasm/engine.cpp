// checkasm for the engine's kernels (engine/kernel_list.h): the correlators,
// the window sums, the carrier tables and the fused removal path; and the
// amplitude map built through the table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "checkasm/checkasm.h"
#include "common/intops.h"
#include "engine/amplitude_map.h"
#include "engine/buffers.h"
#include "engine/correlate.h"
#include "engine/fused.h"
#include "engine/kernels.h"
#include "engine/plane.h"
#include "support/amplitude_map_model.h"
#include "support/reference.h"

namespace checkasm {
namespace {

// Plane and tables for the correlators: random runs, or a coherent carrier (a
// constant table under a plane at its maximum) in the pairs of one lane only,
// so that long rows wrap that lane and not the other.
enum InputKind { kRandomPadded, kRandomUnpadded, kCoherentLaneA, kCoherentLaneB, kInputKinds };

struct CarrierInputs {
    Guarded<int16_t> cosTable;
    Guarded<int16_t> sinTable;
    CarrierInputs(const Geometry& g, TestRng& rng, InputKind kind)
        : cosTable(static_cast<size_t>(g.maxW) * g.h, static_cast<size_t>(rng.Range(0, 7)),
                   kGuard16),
          sinTable(static_cast<size_t>(g.maxW) * g.h, static_cast<size_t>(rng.Range(0, 7)),
                   kGuard16) {
        const size_t n = static_cast<size_t>(g.maxW) * g.h;
        if (kind == kCoherentLaneA || kind == kCoherentLaneB) {
            for (size_t i = 0; i < n; ++i) {
                cosTable.data()[i] = 2048;
                sinTable.data()[i] = -2048;
            }
        } else {
            FillRuns(rng, cosTable.data(), n, -2048, 2048);
            FillRuns(rng, sinTable.data(), n, -2048, 2048);
        }
        if (kind != kRandomUnpadded) {
            for (int32_t r = 0; r < g.h; ++r) {
                for (int32_t x = g.w; x < g.maxW; ++x) {
                    cosTable.data()[r * g.maxW + x] = 0;
                    sinTable.data()[r * g.maxW + x] = 0;
                }
            }
        }
    }
};

void FillPlane(TestRng& rng, const Geometry& g, int16_t* p, InputKind kind) {
    const size_t n = static_cast<size_t>(g.maxW) * g.h;
    FillRuns(rng, p, n, -32768, 32767);
    if (kind != kCoherentLaneA && kind != kCoherentLaneB) return;
    const int32_t lane = kind == kCoherentLaneA ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(g.maxW));
        p[i] =
            ((x / 2) % 2 == lane) ? static_cast<int16_t>(32767) : static_cast<int16_t>(p[i] / 64);
    }
}

IqPair RandomIq(TestRng& rng) {
    int16_t v[2];
    FillRuns(rng, v, 2, -32768, 32767);
    return PackIq(v[0], v[1]);
}

void CheckCorrelateFrame(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    TestRng rng(Seed() ^ 0x22);
    for (const Geometry& g : Geometries()) {
        for (int variant = 0; variant < kInputKinds; ++variant) {
            const InputKind kind = static_cast<InputKind>(variant);
            // A coherent lane gains about 2^27 per group: rows of 64 pixels wrap it.
            if ((kind == kCoherentLaneA || kind == kCoherentLaneB) && g.w < 40) continue;
            const CarrierInputs t(g, rng, kind);
            const size_t n = static_cast<size_t>(g.maxW) * g.h;
            const size_t misalign = static_cast<size_t>(rng.Range(0, 3));
            Guarded<int16_t> scratch(n, misalign, kGuard16);
            FillRuns(rng, scratch.data(), n, -32768, 32767);
            FillPlane(rng, g, scratch.data(), kind);

            const IqPair a = ref->engine.correlateFrame(g.w, g.h, g.maxW, scratch.data(),
                                                        t.cosTable.data(), t.sinTable.data());
            const IqPair b = fast.engine.correlateFrame(g.w, g.h, g.maxW, scratch.data(),
                                                        t.cosTable.data(), t.sinTable.data());
            ASSERT_EQ(a, b) << Describe(EngineKernelName(kEngineCorrelateFrame), level, g)
                            << " variant " << variant;
        }
    }
}

// The fused kernels (the channel read from and written back into the frame)
// against their references at this level, and the references against the
// unfused chain extractPlane -> kernel -> storePlane of the reference table:
// the same estimate, the same product slots behind the plane, the same frame,
// the plane region of the scratch untouched. The chain's plane holds stale
// values in columns w..W4-1 while the fused correlators read the frame's own
// pixels there; under tables that are 0 from column w on (the padded kinds)
// both give products of 0. The unpadded kind compares the levels only.
void CheckFusedKernels(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    TestRng rng(Seed() ^ 0x77);
    for (const Geometry& g : Geometries()) {
        for (int variant = 0; variant < kInputKinds; ++variant) {
            const InputKind kind = static_cast<InputKind>(variant);
            if ((kind == kCoherentLaneA || kind == kCoherentLaneB) && g.w < 40) continue;
            const bool padded = kind != kRandomUnpadded;
            const CarrierInputs t(g, rng, kind);
            const int16_t* cosT = t.cosTable.data();
            const int16_t* sinT = t.sinTable.data();
            const size_t n = static_cast<size_t>(g.maxW) * g.h;
            const int32_t channel = rng.Range(0, 2);
            const std::string tag =
                " ch=" + std::to_string(channel) + " variant " + std::to_string(variant);

            // A frame whose channel is the correlators' plane (coherent lanes
            // included); the other components and the spare columns random.
            Guarded<PixelYC> frame(n, static_cast<size_t>(rng.Range(0, 2)),
                                   PixelYC{kGuard16, kGuard16, kGuard16});
            FillRuns(rng, reinterpret_cast<int16_t*>(frame.data()), 3 * n, -32768, 32767);
            std::vector<int16_t> channelValues(n);
            FillPlane(rng, g, channelValues.data(), kind);
            for (size_t i = 0; i < n; ++i)
                reinterpret_cast<int16_t*>(frame.data() + i)[channel] = channelValues[i];
            Guarded<int16_t> scratch(3 * n, static_cast<size_t>(rng.Range(0, 3)), kGuard16);
            FillRuns(rng, scratch.data(), 3 * n, -32768, 32767);

            // The chain, with the reference kernels.
            Guarded<int16_t> chainScratch = scratch;
            ExtractPlane(g.w, g.h, g.maxW, chainScratch.data(), frame.data(), channel);
            const IqPair chainIq =
                ref->engine.correlateFrame(g.w, g.h, g.maxW, chainScratch.data(), cosT, sinT);

            const IqPair a = ref->engine.correlateFrameFused(g.w, g.h, g.maxW, frame.data(),
                                                             channel, cosT, sinT);
            const IqPair b = fast.engine.correlateFrameFused(g.w, g.h, g.maxW, frame.data(),
                                                             channel, cosT, sinT);
            ASSERT_EQ(a, b) << Describe(EngineKernelName(kEngineCorrelateFrameFused), level, g)
                            << tag;
            if (padded) {
                ASSERT_EQ(a, chainIq)
                    << Describe(EngineKernelName(kEngineCorrelateFrameFused), kCpuC, g) << tag
                    << ": not the chain's";
            }

            // The whole-frame local correlation the block pass stands for.
            Guarded<int16_t> localA = scratch, localChain = chainScratch;
            const IqPair la = CorrelateLocalFused(g.w, g.h, g.maxW, frame.data(), channel,
                                                  localA.data(), cosT, sinT);
            const std::string local = Describe("CorrelateLocalFused", kCpuC, g) + tag;
            ASSERT_EQ(la, a) << local << ": local and frame estimates differ";
            ASSERT_TRUE(localA.GuardsIntact()) << local;
            ASSERT_EQ(std::memcmp(localA.data(), scratch.data(), n * sizeof(int16_t)), 0)
                << local << ": the plane region was written";
            if (padded) {
                CorrelateLocal(g.w, g.h, g.maxW, localChain.data(), cosT, sinT);
                ASSERT_EQ(
                    std::memcmp(localA.data() + n, localChain.data() + n, 2 * n * sizeof(int16_t)),
                    0)
                    << local << ": products differ from the chain's";
            }

            for (int round = 0; round < 3; ++round) {
                const IqPair iq = round == 0 ? a : RandomIq(rng);
                Guarded<PixelYC> subA = frame, subB = frame, subChain = frame;
                ref->engine.subtractCarrierFused(g.w, g.h, g.maxW, iq, subA.data(), channel, cosT,
                                                 sinT);
                fast.engine.subtractCarrierFused(g.w, g.h, g.maxW, iq, subB.data(), channel, cosT,
                                                 sinT);
                const std::string sub =
                    Describe(EngineKernelName(kEngineSubtractCarrierFused), level, g) + tag +
                    " iq=" + std::to_string(iq);
                ASSERT_EQ(FirstDifference(subA, subB), -1) << sub;
                ASSERT_TRUE(subB.GuardsIntact()) << sub;
                // The chain writes the plane's columns up to W4 - 1 but stores
                // only those below w: any tables give the same frame.
                Guarded<int16_t> plane = chainScratch;
                SubtractCarrier(g.w, g.h, g.maxW, iq, plane.data(), cosT, sinT);
                StorePlane(g.w, g.h, g.maxW, subChain.data(), plane.data(), channel);
                ASSERT_EQ(FirstDifference(subA, subChain), -1) << sub << ": not the chain's frame";
            }

            // iqMap over the product regions: full-range pairs, -32768 included.
            Guarded<int16_t> mapped = scratch;
            FillRuns(rng, mapped.data() + n, 2 * n, -32768, 32767);
            const Guarded<int16_t> mapBefore = mapped;
            Guarded<PixelYC> mapA = frame, mapChain = frame;
            SubtractMappedFused(g.w, g.h, g.maxW, mapA.data(), channel, mapped.data(), cosT, sinT);
            const std::string sm = Describe("SubtractMappedFused", kCpuC, g) + tag;
            ASSERT_TRUE(mapA.GuardsIntact()) << sm;
            ASSERT_EQ(FirstDifference(mapped, mapBefore), -1) << sm << ": the scratch was written";
            Guarded<int16_t> chainMapped = mapped;
            ExtractPlane(g.w, g.h, g.maxW, chainMapped.data(), frame.data(), channel);
            SubtractMapped(g.w, g.h, g.maxW, chainMapped.data(), cosT, sinT);
            StorePlane(g.w, g.h, g.maxW, mapChain.data(), chainMapped.data(), channel);
            ASSERT_EQ(FirstDifference(mapA, mapChain), -1) << sm << ": not the chain's frame";

            // Block mode's row kernels. The correlation over all rows, added to
            // random column sums and totals, against the chain's products and
            // estimate; rows split in two calls must give the same.
            const int32_t w4 = PaddedWidth(g.w);
            const bool walks = w4 <= g.maxW && w4 > 0;
            const size_t entries = walks ? static_cast<size_t>(w4 / 2) : 1;
            Guarded<uint32_t> colA(2 * entries, 0, kGuard32);
            FillRuns32(rng, colA.data(), 2 * entries);
            const Guarded<uint32_t> colStart = colA;
            Guarded<uint32_t> colB = colA, colSplit = colA;
            int64_t totA[2] = {rng.Range(-1000, 1000), rng.Range(-1000, 1000)};
            const int64_t totStart[2] = {totA[0], totA[1]};
            int64_t totB[2] = {totA[0], totA[1]}, totSplit[2] = {totA[0], totA[1]};
            ref->engine.correlateRowsFused(g.w, g.h, g.maxW, frame.data(), channel, cosT, sinT,
                                           colA.data(), colA.data() + entries, totA);
            fast.engine.correlateRowsFused(g.w, g.h, g.maxW, frame.data(), channel, cosT, sinT,
                                           colB.data(), colB.data() + entries, totB);
            const int32_t top = g.h / 2;
            const ptrdiff_t at = static_cast<ptrdiff_t>(top) * g.maxW;
            fast.engine.correlateRowsFused(g.w, top, g.maxW, frame.data(), channel, cosT, sinT,
                                           colSplit.data(), colSplit.data() + entries, totSplit);
            fast.engine.correlateRowsFused(g.w, g.h - top, g.maxW, frame.data() + at, channel,
                                           cosT + at, sinT + at, colSplit.data(),
                                           colSplit.data() + entries, totSplit);
            const std::string rows =
                Describe(EngineKernelName(kEngineCorrelateRowsFused), level, g) + tag;
            ASSERT_EQ(FirstDifference(colA, colB), -1) << rows;
            ASSERT_EQ(FirstDifference(colA, colSplit), -1) << rows << " (rows in two calls)";
            ASSERT_TRUE(colB.GuardsIntact()) << rows;
            ASSERT_TRUE(totA[0] == totB[0] && totA[1] == totB[1] && totA[0] == totSplit[0] &&
                        totA[1] == totSplit[1])
                << rows;
            if (!walks) {
                ASSERT_EQ(FirstDifference(colA, colStart), -1) << rows << ": W4 > maxW wrote sums";
                ASSERT_TRUE(totA[0] == totStart[0] && totA[1] == totStart[1]) << rows;
            } else if (padded) {
                const int64_t d = static_cast<int64_t>(w4 / 2) * g.h;
                const IqPair fromTotals = PackIq(EstimateFromTotal(totA[0] - totStart[0], d),
                                                 EstimateFromTotal(totA[1] - totStart[1], d));
                ASSERT_EQ(fromTotals, chainIq) << rows << ": not the chain's estimate";
                for (size_t e = 0; e < entries; ++e) {
                    uint32_t wantC = colStart.data()[e], wantS = colStart.data()[entries + e];
                    for (int32_t r = 0; r < g.h; ++r) {
                        const ptrdiff_t slot =
                            static_cast<ptrdiff_t>(r) * g.maxW + 2 * static_cast<ptrdiff_t>(e);
                        wantC += static_cast<uint32_t>(LoadU32(localChain.data() + n + slot));
                        wantS += static_cast<uint32_t>(LoadU32(localChain.data() + 2 * n + slot));
                    }
                    ASSERT_EQ(colA.data()[e], wantC) << rows << " entry " << e;
                    ASSERT_EQ(colA.data()[entries + e], wantS) << rows << " entry " << e;
                }
            }

            // The mapped subtraction row by row, each row's map handed over
            // apart (aligned words): the frame of SubtractMappedFused.
            const int32_t cols = walks && w4 >= g.w ? g.w : 0;
            Guarded<PixelYC> rowA = frame, rowB = frame;
            for (int32_t r = 0; r < g.h && cols > 0; ++r) {
                const ptrdiff_t row = static_cast<ptrdiff_t>(r) * g.maxW;
                Guarded<IqPair> map(static_cast<size_t>(cols), 0, kGuard32);
                for (int32_t j = 0; j < cols; ++j) {
                    map.data()[j] = static_cast<IqPair>(LoadU32(mapped.data() + n + 2 * (row + j)));
                }
                ref->engine.subtractMapRowFused(cols, rowA.data() + row, channel, map.data(),
                                                cosT + row, sinT + row);
                fast.engine.subtractMapRowFused(cols, rowB.data() + row, channel, map.data(),
                                                cosT + row, sinT + row);
            }
            const std::string mr =
                Describe(EngineKernelName(kEngineSubtractMapRowFused), level, g) + tag;
            ASSERT_EQ(FirstDifference(rowA, rowB), -1) << mr;
            ASSERT_TRUE(rowB.GuardsIntact()) << mr;
            ASSERT_EQ(FirstDifference(rowA, mapA), -1) << mr << ": not SubtractMappedFused's frame";
        }
    }
}

// Widths within 3 of 2^31 wrap W4 negative (and wider than any stride there
// can be): the fused walks cover nothing, even with a row to walk.
void CheckFusedKernelsAtExtremeWidths(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    const int32_t widths[] = {INT32_MAX, INT32_MAX - 1, INT32_MAX - 2, INT32_MAX - 3,
                              INT32_MAX - 4};
    for (const FilterContext* k : {ref, &fast}) {
        std::vector<int16_t> scratch(12, 0x1234), cosT(4, 2048), sinT(4, -2048);
        std::vector<PixelYC> frame(4, PixelYC{1, 2, 3});
        for (const int32_t w : widths) {
            for (const int32_t h : {0, 1}) {
                if (h == 1 && PaddedWidth(w) >= 0) continue;  // a real walk of 2^31 columns
                SCOPED_TRACE(std::string(CpuSetName(k->engine.set[kEngineCorrelateFrameFused])) +
                             " w " + std::to_string(w) + " h " + std::to_string(h));
                EXPECT_EQ(k->engine.correlateFrameFused(w, h, INT32_MAX, frame.data(), 1,
                                                        cosT.data(), sinT.data()),
                          0u);
                k->engine.subtractCarrierFused(w, h, INT32_MAX, PackIq(300, -300), frame.data(), 0,
                                               cosT.data(), sinT.data());
                if (k == ref) {  // the whole-frame definitions of block mode
                    EXPECT_EQ(CorrelateLocalFused(w, h, INT32_MAX, frame.data(), 2, scratch.data(),
                                                  cosT.data(), sinT.data()),
                              0u);
                    SubtractMappedFused(w, h, INT32_MAX, frame.data(), 1, scratch.data(),
                                        cosT.data(), sinT.data());
                }
                for (int16_t v : scratch) EXPECT_EQ(v, 0x1234);
                for (const PixelYC& p : frame) EXPECT_TRUE(p.y == 1 && p.cb == 2 && p.cr == 3);
            }
        }
    }
}

struct BandCase {
    int32_t rows, pairs, stepPairs, count;
    ptrdiff_t stride;  // slots
};

void CheckWindowSums(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    TestRng rng(Seed() ^ 0x33);
    std::vector<BandCase> cases;
    for (int32_t i = 0; i < 400; ++i) {
        BandCase c{};
        c.rows = rng.Range(1, 24);
        c.pairs = rng.Range(1, 70);
        c.stepPairs = rng.Range(1, c.pairs + 1);
        c.count = rng.Range(1, 60);
        const ptrdiff_t needed = 2 * (static_cast<ptrdiff_t>(c.count - 1) * c.stepPairs + c.pairs);
        c.stride = needed + rng.Range(0, 9);  // odd strides leave entries 2-byte aligned
        cases.push_back(c);
    }
    // Bands of real frames: 1080p and 4K rows, short and long carrier periods,
    // and chunk boundaries (256 entries) inside and at the edge of windows.
    cases.push_back({16, 8, 4, 238, 1920});
    cases.push_back({2, 2, 1, 957, 1920});
    cases.push_back({64, 64, 32, 58, 3840});
    cases.push_back({3, 256, 128, 3, 1600});
    cases.push_back({5, 255, 128, 4, 1539});
    cases.push_back({1, 513, 257, 2, 2 * 770 + 1});
    for (const BandCase& c : cases) {
        const size_t slots = static_cast<size_t>(c.stride) * c.rows;
        Guarded<int16_t> cosP(slots, static_cast<size_t>(rng.Range(0, 3)), kGuard16);
        Guarded<int16_t> sinP(slots, static_cast<size_t>(rng.Range(0, 3)), kGuard16);
        // Whole 32-bit values with runs of INT32_MIN, INT32_MAX and 0: the sums wrap.
        std::vector<uint32_t> words(slots / 2 + 1);
        FillRuns32(rng, words.data(), words.size());
        std::memcpy(cosP.data(), words.data(), slots / 2 * 4);
        FillRuns32(rng, words.data(), words.size());
        std::memcpy(sinP.data(), words.data(), slots / 2 * 4);
        Guarded<uint32_t> cosA(static_cast<size_t>(c.count), 0, kGuard32), sinA = cosA;
        Guarded<uint32_t> cosB = cosA, sinB = cosA;
        ref->engine.windowSums(cosP.data(), sinP.data(), c.stride, c.rows, c.pairs, c.stepPairs,
                               c.count, cosA.data(), sinA.data());
        fast.engine.windowSums(cosP.data(), sinP.data(), c.stride, c.rows, c.pairs, c.stepPairs,
                               c.count, cosB.data(), sinB.data());
        char what[160];
        std::snprintf(what, sizeof(what),
                      "%s rows=%d pairs=%d step=%d count=%d stride=%ld seed=%llu",
                      CpuSetName(level), c.rows, c.pairs, c.stepPairs, c.count,
                      static_cast<long>(c.stride), static_cast<unsigned long long>(Seed()));
        ASSERT_EQ(FirstDifference(cosA, cosB), -1) << what;
        ASSERT_EQ(FirstDifference(sinA, sinB), -1) << what;
        ASSERT_TRUE(cosB.GuardsIntact() && sinB.GuardsIntact()) << what;
    }
}

// Near-boundary entries: the reference's t = value * 2048 + 0.5 within 2^-15 of
// an integer, the entries the fast builders recompute the reference's way.
long CountNearBoundaries(int32_t hFreq, int32_t vFreq, int32_t w, int32_t h) {
    const double wx = static_cast<double>(hFreq) * kFreqStep;
    const double wy = static_cast<double>(vFreq) * kFreqStep;
    long near = 0;
    for (int32_t i = 0; i < h; ++i) {
        const double phi = static_cast<double>(i) * wy;
        for (int32_t j = 0; j < w; ++j) {
            const double a = static_cast<double>(j) * wx + phi;
            for (double t : {std::cos(a) * 2048.0 + 0.5, std::sin(a) * 2048.0 + 0.5}) {
                const double d = t - std::floor(t);
                if (d < 0x1p-15 || d > 1.0 - 0x1p-15) ++near;
            }
        }
    }
    return near;
}

struct TableCase {
    int32_t hFreq, vFreq;
    Geometry g;
};

::testing::AssertionResult SameTables(const FilterContext& fast, const TableCase& c, CpuSet level) {
    const size_t n = static_cast<size_t>(c.g.maxW) * c.g.h;
    Guarded<int16_t> cosA(n, 1, kGuard16), sinA(n, 3, kGuard16);
    TestRng rng(static_cast<uint64_t>(static_cast<uint32_t>(c.hFreq)) * 31 +
                static_cast<uint32_t>(c.vFreq));
    FillRuns(rng, cosA.data(), n, -32768, 32767);  // stale content the build must overwrite
    FillRuns(rng, sinA.data(), n, -32768, 32767);
    Guarded<int16_t> sinB = sinA, cosB = cosA;
    ReferenceContext().engine.buildCarrierTables(c.hFreq, c.vFreq, c.g.w, c.g.h, c.g.maxW,
                                                 cosA.data(), sinA.data());
    fast.engine.buildCarrierTables(c.hFreq, c.vFreq, c.g.w, c.g.h, c.g.maxW, cosB.data(),
                                   sinB.data());
    const long dc = FirstDifference(cosA, cosB);
    const long ds = FirstDifference(sinA, sinB);
    if (dc == -1 && ds == -1 && cosB.GuardsIntact() && sinB.GuardsIntact()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << CpuSetName(level) << " hFreq=" << c.hFreq << " vFreq=" << c.vFreq << " w=" << c.g.w
           << " h=" << c.g.h << " maxW=" << c.g.maxW << ": first cos difference at " << dc
           << ", sin at " << ds;
}

void CheckCarrierTablesEdgeFrequencies(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    // 9518 and 56018: the frequencies whose column 1 comes closest to a rounding
    // boundary (2.4e-5), which the exact path must handle.
    const int32_t edges[] = {0,     1,      -1,      251,        -251,       9518,
                             56018, 13107,  16384,   -16384,     21845,      21846,
                             32768, 43691,  -43691,  65535,      65536,      -65536,
                             65792, -65792, 1 << 20, -(1 << 24), 2147483647, -2147483647 - 1};
    for (int32_t hf : edges) {
        for (int32_t vf : {0, 1, -251, 16384, 65536, -65792, 1 << 22}) {
            for (const Geometry& g : {Geometry{67, 5, 67}, Geometry{33, 3, 40}, Geometry{1, 2, 1},
                                      Geometry{0, 2, 5}, Geometry{1100, 2, 1104}}) {
                ASSERT_TRUE(SameTables(fast, {hf, vf, g}, level));
            }
        }
    }
}

void CheckCarrierTablesRandomFrequencies(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    TestRng rng(Seed() ^ 0x44);
    long near = 0;
    for (int32_t i = 0; i < 300; ++i) {
        const int32_t w = rng.Range(1, 200);
        const Geometry g{w, rng.Range(1, 60), w + rng.Range(0, 9)};
        const TableCase c{rng.Range(-65792, 65792), rng.Range(-65792, 65792), g};
        near += CountNearBoundaries(c.hFreq, c.vFreq, g.w, g.h);
        ASSERT_TRUE(SameTables(fast, c, level));
    }
    // Full frames (rows up to 4K wide, more than one column chunk).
    for (const Geometry& g : {Geometry{1920, 1080, 1920}, Geometry{3840, 24, 3840}}) {
        const TableCase c{rng.Range(-65792, 65792), rng.Range(-65792, 65792), g};
        near += CountNearBoundaries(c.hFreq, c.vFreq, g.w, g.h);
        ASSERT_TRUE(SameTables(fast, c, level));
    }
    // The exact fallback must have been exercised, not just the vector path.
    EXPECT_GT(near, 0) << "no entry landed near a rounding boundary; widen the sample";
}

// Every horizontal frequency the sliders can set, each with a vertical one.
void CheckCarrierTablesEveryHorizontalFrequency(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    TestRng rng(Seed() ^ 0x55);
    for (int32_t hf = -65792; hf <= 65792; ++hf) {
        const TableCase c{hf, rng.Range(-65792, 65792), Geometry{24, 2, 24}};
        ASSERT_TRUE(SameTables(fast, c, level));
    }
}

void CheckCarrierTables(const Checkasm& c) {
    CheckCarrierTablesEdgeFrequencies(c);
    CheckCarrierTablesRandomFrequencies(c);
    CheckCarrierTablesEveryHorizontalFrequency(c);
}

void CheckFused(const Checkasm& c) {
    CheckFusedKernels(c);
    CheckFusedKernelsAtExtremeWidths(c);
}

// ---------------------------------------------------------------------------
// BuildAmplitudeMap through the table's window sums against the map built the
// plain way: every window summed afresh, written over its block, the band's
// rows stretched and moved right by half a step, the last row repeated and the
// whole map copied into the scratch. The scratch must match in every slot, the
// iqMap's columns from w on (stale blockMap content) included; blockMap itself
// is the builder's working memory and may differ (support/amplitude_map_model.h).
TEST(AmplitudeMapKernel, MatchesTheMapBuiltWithFreshWindowSums) {
    TestRng rng(Seed() ^ 0x66);
    for (int32_t i = 0; i < 300; ++i) {
        const int32_t w = i < 250 ? rng.Range(1, 90) : rng.Range(500, 1300);
        const int32_t h = i < 250 ? rng.Range(1, 40) : rng.Range(20, 70);
        const int32_t maxW = w + rng.Range(0, 5);
        // Mostly periods that fit the frame, sometimes any slider value.
        const int32_t hFreq = rng.Range(0, 3) == 0
                                  ? rng.Range(-65792, 65792)
                                  : (rng.Range(0, 1) * 2 - 1) * rng.Range(2000, 40000);
        const int32_t vFreq = rng.Range(0, 3) == 0
                                  ? rng.Range(-65792, 65792)
                                  : (rng.Range(0, 1) * 2 - 1) * rng.Range(4000, 60000);
        FilterSettings s{};
        s.hCoarse = hFreq / 256;
        s.hFine = hFreq % 256;
        s.vCoarse = vFreq / 256;
        s.vFine = vFreq % 256;
        const size_t m = static_cast<size_t>(maxW) * h;
        std::vector<int16_t> scratchA(3 * m);
        // Products of a real correlation (small averages) or raw runs (wrapping sums).
        FillRuns(rng, scratchA.data(), 3 * m, i % 2 == 0 ? -4096 : -32768,
                 i % 2 == 0 ? 4096 : 32767);
        const std::vector<int16_t> scratchA0 = scratchA;
        std::vector<uint32_t> mapA(m + 1);
        FillRuns32(rng, mapA.data(), mapA.size());  // stale content from earlier frames
        const std::vector<uint32_t> mapA0 = mapA;
        const IqPair frameIq = RandomIq(rng) & (i % 3 == 0 ? 0xFFFFFFFFu : 0x00FF00FFu);
        AmplitudeMapModel(w, h, maxW, hFreq, vFreq, scratchA.data(), mapA.data(), frameIq);
        for (const CpuSet set : EveryCpuSet()) {
            std::vector<int16_t> scratchB = scratchA0;
            std::vector<uint32_t> mapB = mapA0;
            BuildAmplitudeMap(MakeFilterContext(CpuFlagsUpTo(set)).engine, w, h, maxW, s,
                              scratchB.data(), mapB.data(), frameIq);
            ASSERT_EQ(scratchA, scratchB)
                << "iqMap, windowSums at " << CpuSetName(set) << " w=" << w << " h=" << h
                << " maxW=" << maxW << " hFreq=" << hFreq << " vFreq=" << vFreq;
        }
    }
}

// The check that covers each kernel (kernels checked together share one).
constexpr Check kCheck_correlateFrame = &CheckCorrelateFrame;
constexpr Check kCheck_windowSums = &CheckWindowSums;
constexpr Check kCheck_buildCarrierTables = &CheckCarrierTables;
constexpr Check kCheck_correlateFrameFused = &CheckFused;
constexpr Check kCheck_subtractCarrierFused = &CheckFused;
constexpr Check kCheck_correlateRowsFused = &CheckFused;
constexpr Check kCheck_subtractMapRowFused = &CheckFused;

}  // namespace

#define VELMORA_ENGINE_ROW(slot, reference, result, parameters, stem, ...)                      \
    VELMORA_CHECKASM_ROW(slot, stem, fast.engine, kEngine##stem, reference, result, parameters, \
                         stem, __VA_ARGS__)
VELMORA_CHECKASM_MODULE_ROWS(EngineRows, VELMORA_ENGINE_KERNELS, VELMORA_ENGINE_ROW,
                             kEngineKernelCount)
#undef VELMORA_ENGINE_ROW

}  // namespace checkasm
