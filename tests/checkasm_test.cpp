// Every kernel of the table against its scalar reference, for every instruction
// set this machine has: the same seeded inputs (runs of minimum, maximum and
// zero values among random ones, so every wrap and saturation is reached)
// through both, compared exactly, over widths 1..67, vector width +-1 and real
// frame widths, strides with and without spare columns, misaligned bases, and
// outputs surrounded by guard values that must stay untouched.
//
// The seed is printed; VELMORA_CHECKASM_SEED=<n> runs with another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/analysis_internal.h"
#include "analysis/kernels.h"
#include "common/alloc.h"
#include "engine/amplitude_map.h"
#include "engine/buffers.h"
#include "common/cpu.h"
#include "engine/correlate.h"
#include "engine/fused.h"
#include "common/intops.h"
#include "engine/kernels.h"
#include "support/fake_host.h"
#include "views/fft.h"
#include "filter/context.h"
#include "filter/kernel_names.h"
#include "engine/correlate.h"
#include "engine/plane.h"
#include "support/amplitude_map_model.h"
#include "support/reference.h"
#include "shell/rgba/rgba_kernels.h"
#include "views/kernels.h"

namespace {

// Turns the kernel lists into one parameterised test per instruction set and kernel. Each table
// row names a check, which receives the level's FilterContext and the reference one, fills guarded
// buffers, calls both function pointers and compares every slot. Random checks start their own
// generator from the shared seed, so their input does not depend on which tests ran before.
// Further tests hold the 2-D transform and the amplitude map against plainly written models, and
// examine the process-wide kernel table, its cap and its names.
constexpr int16_t kGuard16 = 0x5A3C;
constexpr uint32_t kGuard32 = 0xA5C3E1F7u;
// Counted in slots, not bytes: for int16_t it is 128 bytes, so a store that overshoots by up to
// four 32-byte vectors still lands inside the allocation, where it can be detected.
constexpr size_t kGuardSlots = 64;

// The static initialiser runs once, on the first call, so the seed is read and printed a single
// time and later callers get the same value.
uint64_t Seed() {
    static const uint64_t seed = [] {
        const char* text = std::getenv("VELMORA_CHECKASM_SEED");
        // Base 0 lets the variable be decimal, 0x-prefixed hexadecimal or, with a leading 0,
        // octal. Text that is no number gives seed 0.
        const uint64_t s = text != nullptr ? std::strtoull(text, nullptr, 0) : 20240611ull;
        std::printf("checkasm seed: %llu (VELMORA_CHECKASM_SEED=<n> to repeat another)\n",
                    static_cast<unsigned long long>(s));
        return s;
    }();
    return seed;
}

// Runs of the extremes and zero among random values, each run 1..24 long.
void FillRuns(TestRng& rng, int16_t* p, size_t n, int32_t lo, int32_t hi) {
    size_t i = 0;
    while (i < n) {
        const size_t run = static_cast<size_t>(rng.Range(1, 24));
        // Six kinds are equally likely and three of them are fixed values, so about half of the
        // runs are random.
        const int32_t kind = rng.Range(0, 5);
        // The last run is cut at n, and with n = 0 nothing is written.
        for (size_t k = 0; k < run && i < n; ++k, ++i) {
            int32_t v;
            switch (kind) {
                case 0:
                    v = lo;
                    break;
                case 1:
                    v = hi;
                    break;
                case 2:
                    v = 0;
                    // Zero is written whatever lo and hi are, so callers should pass a range that
                    // contains it.
                    break;
                default:
                    v = rng.Range(lo, hi);
                    break;
            }
            p[i] = static_cast<int16_t>(v);
        }
    }
}

// The 32-bit counterpart of FillRuns: the extremes are those of a signed word, stored unsigned so
// that sums made from them wrap without undefined behaviour.
void FillRuns32(TestRng& rng, uint32_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const size_t run = static_cast<size_t>(rng.Range(1, 24));
        const int32_t kind = rng.Range(0, 5);
        for (size_t k = 0; k < run && i < n; ++k, ++i) {
            switch (kind) {
                case 0:
                    p[i] = 0x80000000u;
                    break;
                case 1:
                    p[i] = 0x7FFFFFFFu;
                    break;
                case 2:
                    p[i] = 0;
                    break;
                default:
                    p[i] = static_cast<uint32_t>(rng.Next());
                    break;
            }
        }
    }
}

// Guarded and FirstDifference compare slots with ==, which a plain struct does not have by itself.
bool operator==(const PixelYC& a, const PixelYC& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// A buffer of `n` values at a chosen misalignment, with guard values on both
// sides. Copies compare equal only when every slot, guards included, matches.
template <class T>
struct Guarded {
    std::vector<T> all;
    // Index in `all` of the first payload slot. It includes the misalignment, which counts
    // elements: 3 slots of int16_t shift the data by 6 bytes.
    size_t front = 0;
    size_t n = 0;
    T guard{};

    // With count 10 and misalign 3 there are 141 slots: 67 in front, 10 of payload and 64 behind.
    // The payload starts out as guard values too, so an output slot that is never written keeps
    // the guard.
    Guarded(size_t count, size_t misalign, T guardValue)
        : all(count + 2 * kGuardSlots + misalign, guardValue),
          front(kGuardSlots + misalign),
          n(count),
          guard(guardValue) {}
    T* data() { return all.data() + front; }
    const T* data() const { return all.data() + front; }
    // Needed beside a comparison of two buffers, because two kernels that both write the same
    // value outside the payload would still compare equal.
    bool GuardsIntact() const {
        for (size_t i = 0; i < front; ++i) {
            if (!(all[i] == guard)) return false;
        }
        for (size_t i = front + n; i < all.size(); ++i) {
            if (!(all[i] == guard)) return false;
        }
        return true;
    }
};

// -1 when equal, else the first index (relative to data()) that differs.
template <class T>
long FirstDifference(const Guarded<T>& a, const Guarded<T>& b) {
    for (size_t i = 0; i < a.all.size(); ++i) {
        // The bound and the offset come from `a` alone, so both buffers must have the same size
        // and misalignment, which copies of one buffer do.
        if (!(a.all[i] == b.all[i])) return static_cast<long>(i) - static_cast<long>(a.front);
    }
    return -1;
}

// w columns are visible in each of h rows, and rows start maxW pixels apart. Buffers are sized
// maxW * h throughout, so spare columns are part of them.
struct Geometry {
    int32_t w, h, maxW;
};

std::string Describe(const char* kernel, CpuSet level, const Geometry& g) {
    char text[160];
    std::snprintf(text, sizeof(text), "%s/%s w=%d h=%d maxW=%d seed=%llu", kernel,
                  CpuSetName(level), g.w, g.h, g.maxW, static_cast<unsigned long long>(Seed()));
    return text;
}

// Widths 1..67 (every tail of 8-, 16- and 32-pixel steps, vector width +-1),
// real frame widths and one ragged one; each with the stride equal to w (so
// W4 > maxW for unpadded widths) and with spare columns.
std::vector<Geometry> Geometries() {
    std::vector<Geometry> out;
    for (int32_t w = 1; w <= 67; ++w) {
        // The height cycles through 1, 2 and 3, so single rows as well as steps from row to row
        // are covered.
        const int32_t h = 1 + w % 3;
        out.push_back({w, h, w});
        out.push_back({w, h, PaddedWidth(w) + (w % 5)});
        // For multiples of 4 the padded width equals w, and this case would only repeat the first
        // one. Width 6 gets the strides 6, 9 and 8.
        if (w % 4 != 0) out.push_back({w, h, PaddedWidth(w)});
    }
    // Real widths, and wide rows ending in every tail (W4 mod 32 = 4, 8, 12, 20, 28).
    for (int32_t w : {720, 1917, 1920, 3840, 1028, 1033, 1036, 1044, 1052}) {
        // With the stride equal to w, 1917 is narrower than its padded width of 1920. The line
        // below adds 13 spare columns instead, which also changes the alignment from row to row.
        out.push_back({w, 2, w});
        out.push_back({w, 3, w + 13});
    }
    return out;
}

// The tables of every module for one instruction set (filled with
// CpuFlagsUpTo(set)) beside the scalar references.
struct Checkasm {
    CpuSet set;
    FilterContext fast;
    const FilterContext* ref;
    AnalysisKernels analysis, analysisRef;
    RgbaKernels rgba, rgbaRef;
};

Checkasm MakeCheckasm(CpuSet set, CpuFlags flags) {
    return Checkasm{set,
                    MakeFilterContext(flags),
                    &ReferenceContext(),
                    AnalysisKernelsFor(flags),
                    AnalysisKernelsFor(0),
                    RgbaKernelsFor(flags),
                    RgbaKernelsFor(0)};
}

// Plane and tables for the correlators: random runs, or a coherent carrier (a
// constant table under a plane at its maximum) in the pairs of one lane only,
// so that long rows wrap that lane and not the other.
enum InputKind { kRandomPadded, kRandomUnpadded, kCoherentLaneA, kCoherentLaneB, kInputKinds };

// Holds the cosine and sine tables for one case, each maxW * h slots with its own misalignment.
// The initialisers draw from the generator in member order, so reordering the two fields would
// change the inputs a seed gives.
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
                // A constant table of opposite signs makes each product of a lane at 32767 push
                // its sum the same way: the cosine sum climbs and the sine sum falls until they
                // wrap.
                cosTable.data()[i] = 2048;
                sinTable.data()[i] = -2048;
            }
        } else {
            FillRuns(rng, cosTable.data(), n, -2048, 2048);
            FillRuns(rng, sinTable.data(), n, -2048, 2048);
        }
        // Clears columns w to maxW - 1 for the coherent kinds as well. Products there become 0
        // whatever the plane holds, which the comparisons with the unfused chain depend on.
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
    // The random runs above are needed for coherent kinds too, since the lane that is not held at
    // the maximum is derived from them below.
    if (kind != kCoherentLaneA && kind != kCoherentLaneB) return;
    const int32_t lane = kind == kCoherentLaneA ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        // The column is taken within its row, so lanes start again at each row even when the
        // stride is not a multiple of 4.
        const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(g.maxW));
        // Columns 0 and 1 belong to lane 0, 2 and 3 to lane 1, 4 and 5 to lane 0 again. The chosen
        // lane gets 32767, the other a 64th of its random value, from -512 to 511. One product is
        // about 2^26 and a pair 2^27, so 16 pairs, or 64 columns, reach 2^31.
        p[i] =
            ((x / 2) % 2 == lane) ? static_cast<int16_t>(32767) : static_cast<int16_t>(p[i] / 64);
    }
}

// Goes through FillRuns so that -32768, 32767 and 0 turn up often. A run of two or more gives both
// halves the same fixed value.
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
                SCOPED_TRACE(
                    std::string(CpuSetName(k->engine.set[kEngineCorrelateFrameFused])) + " w " +
                    std::to_string(w) + " h " + std::to_string(h));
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

// One call of windowSums: `count` windows of `pairs` entries over `rows` rows, each window
// starting stepPairs after the one before. An entry is two int16_t slots, the unit the stride is
// in.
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
    // Forms the angle from row and column as separate products, then looks at cosine and sine on
    // their own, so one table position can count twice.
    const double wx = static_cast<double>(hFreq) * kFreqStep;
    const double wy = static_cast<double>(vFreq) * kFreqStep;
    long near = 0;
    for (int32_t i = 0; i < h; ++i) {
        const double phi = static_cast<double>(i) * wy;
        for (int32_t j = 0; j < w; ++j) {
            const double a = static_cast<double>(j) * wx + phi;
            for (double t : {std::cos(a) * 2048.0 + 0.5, std::sin(a) * 2048.0 + 0.5}) {
                // The fractional part shows closeness to an integer from either side: t =
                // 100.99998 gives 0.99998, above 1 - 2^-15 = 0.99997, and counts although floor(t)
                // is 100.
                const double d = t - std::floor(t);
                if (d < 0x1p-15 || d > 1.0 - 0x1p-15) ++near;
            }
        }
    }
    return near;
}

// One table build to compare: the two frequencies and the size of the table.
struct TableCase {
    int32_t hFreq, vFreq;
    Geometry g;
};

::testing::AssertionResult SameTables(const FilterContext& fast, const TableCase& c,
                                      CpuSet level) {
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

// ---------------------------------------------------------------------------
// The views' kernels.

void CheckOverlayRows(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    TestRng rng(Seed() ^ 0x77);
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 67; ++w) widths.push_back(w);
    for (int32_t w : {720, 1917, 1920, 3840}) widths.push_back(w);
    for (int32_t w : widths) {
        for (int32_t channel = 0; channel < 3; ++channel) {
            for (int32_t shift : {2, 5}) {
                const uint16_t offset = channel == 0 ? 2048 : 0;
                // One row of w pixels exactly: nothing past the row may be touched.
                Guarded<PixelYC> rowA(static_cast<size_t>(w), static_cast<size_t>(rng.Range(0, 3)),
                                      PixelYC{kGuard16, kGuard16, kGuard16});
                FillRuns(rng, reinterpret_cast<int16_t*>(rowA.data()), 3 * static_cast<size_t>(w),
                         -32768, 32767);
                Guarded<PixelYC> rowB = rowA;
                std::vector<int16_t> pattern(static_cast<size_t>(w));
                FillRuns(rng, pattern.data(), pattern.size(), -32768, 32767);
                ref->views.overlayRow(reinterpret_cast<int16_t*>(rowA.data()) + channel,
                                      pattern.data(), w, offset, shift);
                fast.views.overlayRow(reinterpret_cast<int16_t*>(rowB.data()) + channel,
                                      pattern.data(), w, offset, shift);
                const std::string what =
                    std::string(CpuSetName(level)) + " w=" + std::to_string(w) +
                    " ch=" + std::to_string(channel) + " shift=" + std::to_string(shift) +
                    " seed=" + std::to_string(Seed());
                ASSERT_EQ(FirstDifference(rowA, rowB), -1) << what;
                ASSERT_TRUE(rowB.GuardsIntact()) << what;
            }
        }
    }
}

// Complex values with small integers, zeros, signed zeros, large and tiny
// magnitudes, so that every rounding to float is exercised.
void FillComplex(TestRng& rng, float* p, size_t floats) {
    // Each float is drawn by itself, so the real and imaginary parts of one value often differ
    // widely in size.
    for (size_t i = 0; i < floats; ++i) {
        switch (rng.Range(0, 7)) {
            case 0:
                p[i] = 0.0f;
                break;
            case 1:
                p[i] = -0.0f;
                break;
            case 2:
                p[i] = static_cast<float>(rng.Range(-32768, 32767));
                break;
            case 3:
                // The factor is 2^20, which only moves the exponent: these values reach about 2^35
                // and are still exact.
                p[i] = static_cast<float>(rng.Range(-32768, 32767)) * 1048576.0f;
                break;
            case 4:
                // Shifting by 40 leaves 24 bits, so these values lie between 0 and about 1.68.
                p[i] = static_cast<float>(static_cast<int32_t>(rng.Next() >> 40)) * 1e-7f;
                break;
            default:
                // Up to 31 bits are converted to a float with 24 bits of precision, so many of
                // these are already rounded on input. The results stay at or below 2^31 / 4096 =
                // 524288.
                p[i] = static_cast<float>(static_cast<int32_t>(rng.Next() >> 33)) / 4096.0f;
                break;
        }
    }
}

// Stricter than == on floats: 0.0 and -0.0 differ here. Callers pass whole guarded buffers, so the
// guards are compared by the same call.
bool SameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

void CheckFftStages(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    TestRng rng(Seed() ^ 0x88);
    for (int32_t n = 2; n <= 4096; n *= 2) {
        std::vector<ComplexF> tw(static_cast<size_t>(n));
        std::vector<int32_t> br(static_cast<size_t>(n));
        BuildTwiddles(tw.data(), n, n % 3 == 1 ? 1 : -1);
        BuildBitReverse(n, br.data());
        Guarded<ComplexF> src(static_cast<size_t>(n), 0, ComplexF{1.5f, -2.5f});
        FillComplex(rng, reinterpret_cast<float*>(src.data()), 2 * static_cast<size_t>(n));
        Guarded<ComplexF> dstA(static_cast<size_t>(n), 0, ComplexF{7.0f, 7.0f});
        Guarded<ComplexF> dstB = dstA;
        ref->views.fftFirstStage(src.data(), dstA.data(), br.data(), n);
        fast.views.fftFirstStage(src.data(), dstB.data(), br.data(), n);
        ASSERT_TRUE(SameBits(dstA.all.data(), dstB.all.data(), dstA.all.size() * sizeof(ComplexF)))
            << CpuSetName(level) << " n=" << n;
        for (int32_t m = 2; m < n; m *= 2) {
            Guarded<ComplexF> outA(static_cast<size_t>(n), 0, ComplexF{7.0f, 7.0f});
            Guarded<ComplexF> outB = outA;
            ref->views.fftStage(src.data(), outA.data(), tw.data(), n, m);
            fast.views.fftStage(src.data(), outB.data(), tw.data(), n, m);
            ASSERT_TRUE(
                SameBits(outA.all.data(), outB.all.data(), outA.all.size() * sizeof(ComplexF)))
                << CpuSetName(level) << " n=" << n << " m=" << m;
        }
        for (int32_t lanes = 1; lanes <= 9; ++lanes) {
            const size_t floats = 2 * static_cast<size_t>(n) * lanes;
            Guarded<float> stripA(floats, 0, 3.25f);
            FillComplex(rng, stripA.data(), floats);
            Guarded<float> stripB = stripA;
            ref->views.fftPairsWide(stripA.data(), n, lanes);
            fast.views.fftPairsWide(stripB.data(), n, lanes);
            ASSERT_TRUE(
                SameBits(stripA.all.data(), stripB.all.data(), stripA.all.size() * sizeof(float)))
                << CpuSetName(level) << " n=" << n << " lanes=" << lanes;
            for (int32_t m = 2; m < n; m *= 2) {
                ref->views.fftStageWide(stripA.data(), tw.data(), n, m, lanes);
                fast.views.fftStageWide(stripB.data(), tw.data(), n, m, lanes);
                ASSERT_TRUE(SameBits(stripA.all.data(), stripB.all.data(),
                                     stripA.all.size() * sizeof(float)))
                    << CpuSetName(level) << " n=" << n << " m=" << m << " lanes=" << lanes;
            }
        }
    }
}

void CheckSpectrumRows(const Checkasm& c) {
    [[maybe_unused]] const CpuSet level = c.set;
    [[maybe_unused]] const FilterContext& fast = c.fast;
    [[maybe_unused]] const FilterContext* ref = c.ref;
    TestRng rng(Seed() ^ 0x99);
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 67; ++w) widths.push_back(w);
    for (int32_t w : {720, 1917, 1920, 3840}) widths.push_back(w);
    for (int32_t w : widths) {
        const int32_t q = RoundUpPow2(w);
        std::vector<ComplexF> bins(static_cast<size_t>(q));
        FillComplex(rng, reinterpret_cast<float*>(bins.data()), 2 * static_cast<size_t>(q));
        // Exact zeros (m = 0) and a bin of magnitude exactly 5 among them.
        bins[static_cast<size_t>(rng.Range(0, q - 1))] = ComplexF{0.0f, 0.0f};
        bins[static_cast<size_t>(rng.Range(0, q - 1))] = ComplexF{3.0f, -4.0f};
        for (int32_t mirror = 0; mirror < 2; ++mirror) {
            for (int32_t phase = 0; phase < 2; ++phase) {
                for (double scale : {4.0 / (static_cast<double>(q) * 512), 1.0, 262144.0, 1e300}) {
                    Guarded<PixelYC> outA(static_cast<size_t>(w),
                                          static_cast<size_t>(rng.Range(0, 3)),
                                          PixelYC{kGuard16, kGuard16, kGuard16});
                    Guarded<PixelYC> outB = outA;
                    ref->views.spectrumRow(bins.data(), w, q, mirror, scale, phase, outA.data());
                    fast.views.spectrumRow(bins.data(), w, q, mirror, scale, phase, outB.data());
                    const std::string what =
                        std::string(CpuSetName(level)) + " w=" + std::to_string(w) +
                        " mirror=" + std::to_string(mirror) + " phase=" + std::to_string(phase) +
                        " scale=" + std::to_string(scale);
                    ASSERT_EQ(FirstDifference(outA, outB), -1) << what;
                    ASSERT_TRUE(outB.GuardsIntact()) << what;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Fft2d (rows and columns by strips, padding rows skipped) against the
// transform done the plain way: every row, then every column gathered into a
// buffer, each by the radix-2 stages with their stated operations.

void PlainFft1d(std::vector<ComplexF>& x, int32_t direction) {
    const int32_t n = static_cast<int32_t>(x.size());
    // A single value is its own transform. Returning here also avoids the pair loop, which would
    // read a second element.
    if (n == 1) return;
    std::vector<ComplexF> w(static_cast<size_t>(n)), a(static_cast<size_t>(n)),
        b(static_cast<size_t>(n));
    std::vector<int32_t> br(static_cast<size_t>(n));
    BuildTwiddles(w.data(), n, direction);
    BuildBitReverse(n, br.data());
    // The first stage takes its inputs in bit-reversed order and needs only sums and differences,
    // as its factors are 1 and -1.
    for (int32_t k = 0; k < n; k += 2) {
        // Widened to double so that each sum is rounded to float once, when it is stored.
        const double ar = x[br[k]].re, ai = x[br[k]].im, brr = x[br[k + 1]].re,
                     bi = x[br[k + 1]].im;
        a[k] = ComplexF{static_cast<float>(ar + brr), static_cast<float>(ai + bi)};
        a[k + 1] = ComplexF{static_cast<float>(ar - brr), static_cast<float>(ai - bi)};
    }
    for (int32_t m = 2; m < n; m *= 2) {
        // g is both the number of blocks in this stage and the step through the twiddle table. For
        // n = 16 and m = 2 there are 4 blocks and t picks entries 0 and 4.
        const int32_t g = n / (2 * m);
        for (int32_t blk = 0; blk < g; ++blk) {
            for (int32_t t = 0; t < m; ++t) {
                const int32_t s0 = 2 * m * blk + t, s1 = s0 + m;
                const double ar = a[s0].re, ai = a[s0].im, bre = a[s1].re, bim = a[s1].im;
                // The second factor comes from the upper half of the table rather than from
                // negating the first, so it carries the table's own bits. Since m * g is n / 2,
                // the index stays below n.
                const ComplexF tw = w[t * g], tv = w[t * g + n / 2];
                // The order of the operations matters: regrouping them can change the last bit of
                // the double and, after rounding, of the float, and the results are compared bit
                // for bit.
                b[s0] = ComplexF{static_cast<float>((bre * tw.re + ar) - bim * tw.im),
                                 static_cast<float>((bim * tw.re + bre * tw.im) + ai)};
                b[s1] = ComplexF{static_cast<float>((bre * tv.re + ar) - bim * tv.im),
                                 static_cast<float>((bim * tv.re + bre * tv.im) + ai)};
            }
        }
        // The output becomes the input of the next stage, so after the loop the result is in `a`,
        // also when n is 2 and no stage ran.
        a.swap(b);
    }
    x = a;
}

TEST(Fft2dStrips, MatchesThePlainRowColumnTransform) {
    TestRng rng(Seed() ^ 0xAA);
    struct Case {
        // rows and cols are the sizes asked for, which the transform rounds up to powers of two.
        // Rows from filledRows on hold zeros.
        int32_t rows, cols, filledRows, direction;
    };
    const Case cases[] = {{1, 1, 1, -1},      {1, 8, 1, -1},       {8, 1, 8, -1},
                          {2, 2, 2, 1},       {3, 5, 3, -1},       {16, 16, 16, -1},
                          {17, 33, 17, 1},    {9, 17, 9, -1},      {24, 40, 20, -1},
                          {64, 1024, 50, -1}, {1024, 16, 700, -1}, {512, 512, 480, 1},
                          {480, 720, 480, -1}};
    // Taken before the first case so that the last check can show that matrices and tables were
    // all released.
    const long live = LiveAllocations();
    for (const Case& c : cases) {
        // A 3 by 5 request becomes 4 rows of 8. Row 3 then holds no data, which exercises the
        // skipping of padding rows.
        const int32_t r = RoundUpPow2(c.rows), k = RoundUpPow2(c.cols);
        ComplexMatrix m = AllocComplexMatrix(c.rows, c.cols);
        ASSERT_NE(m, nullptr);
        // Rows from filledRows on stay zero, as ShowSpectrum's padding.
        for (int32_t i = 0; i < c.filledRows && i < r; ++i) {
            FillComplex(rng, reinterpret_cast<float*>(m[i]), 2 * static_cast<size_t>(k));
        }
        std::vector<std::vector<ComplexF>> plain(static_cast<size_t>(r));
        for (int32_t i = 0; i < r; ++i) {
            // Copied before the call below, because Fft2d overwrites the matrix with its result.
            plain[i].assign(m[i], m[i] + k);
            PlainFft1d(plain[i], c.direction);
        }
        for (int32_t j = 0; j < k; ++j) {
            std::vector<ComplexF> col(static_cast<size_t>(r));
            // Columns are transformed only after all rows are done. Each one is gathered into its
            // own buffer and written back.
            for (int32_t i = 0; i < r; ++i) col[i] = plain[i][j];
            PlainFft1d(col, c.direction);
            for (int32_t i = 0; i < r; ++i) plain[i][j] = col[i];
        }
        ASSERT_EQ(Fft2d(DefaultFilterContext().views, c.rows, c.cols, c.direction, m), kFftDone);
        for (int32_t i = 0; i < r; ++i) {
            ASSERT_TRUE(SameBits(m[i], plain[i].data(), static_cast<size_t>(k) * sizeof(ComplexF)))
                << "Fft2d " << c.rows << "x" << c.cols << " row " << i << " kernels "
                << KernelNames(DefaultFilterContext());
        }
        // The transform must not leave its tables allocated after it returns.
        EXPECT_EQ(FftTableLength(), 0);
        ReleaseComplexMatrix(m);
    }
    EXPECT_EQ(LiveAllocations(), live);
}

// ---------------------------------------------------------------------------
// Every kernel of every module's list, for every instruction set its entry
// names that this machine runs (dav1d's check_func): the table filled up to
// that set holds that set's own code for the kernel, neither the reference nor
// what the table holds without the set, and the check that covers the kernel
// finds it equal to its reference. The rows are generated from the lists, so
// a kernel added to a list without a check below does not compile.

using Check = void (*)(const Checkasm&);

// An ASSERT that fails in one of these functions returns from that function only, so the remaining
// ones still run and report.
void CheckCarrierTables(const Checkasm& c) {
    CheckCarrierTablesEdgeFrequencies(c);
    CheckCarrierTablesRandomFrequencies(c);
    CheckCarrierTablesEveryHorizontalFrequency(c);
}

void CheckFused(const Checkasm& c) {
    CheckFusedKernels(c);
    CheckFusedKernelsAtExtremeWidths(c);
}

// --- analysis/kernel_list.h

// The rows of the carrier removal: every length up to 40 (all tails), carriers
// from tiny to far beyond int16 (both saturations), a NaN carrier, rows of
// extreme values.
void CheckRemoveCarrierRow(const Checkasm& c) {
    TestRng rng(Seed() ^ 0x105);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double scales[] = {0.3, 7.5, 900.0, 70000.0};
    for (int32_t n = 1; n <= 40; ++n) {
        for (const double scale : scales) {
            std::vector<double> ca(n), sa(n);
            for (int32_t x = 0; x < n; ++x) {
                ca[x] = std::cos(0.37 * x + scale);
                sa[x] = std::sin(0.37 * x + scale);
            }
            for (int pass = 0; pass < 3; ++pass) {
                std::vector<int16_t> a(n + 2);
                for (int16_t& v : a) {
                    v = static_cast<int16_t>(pass == 2 ? (rng.Range(0, 1) ? 32767 : -32768)
                                                       : rng.Range(-4096, 8192));
                }
                std::vector<int16_t> b = a;
                const double u = pass == 1 && n % 7 == 0 ? nan : scale * 0.8;
                const double v = -scale * 0.6;
                c.analysisRef.removeCarrierRow(a.data(), ca.data(), sa.data(), u, v, n);
                c.analysis.removeCarrierRow(b.data(), ca.data(), sa.data(), u, v, n);
                ASSERT_EQ(a, b) << "removeCarrierRow/" << CpuSetName(c.set) << " n " << n
                                << " scale " << scale << " pass " << pass;
            }
        }
    }
}

// The sums of four rows: every width up to 40 and a 1080p row, pixels from the
// int16 extremes and from a picture's range; the double sums bit for bit.
void CheckSumFourRows(const Checkasm& c) {
    TestRng rng(Seed() ^ 0x109);
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 40; ++w) widths.push_back(w);
    widths.push_back(1920);
    widths.push_back(1923);
    for (const int32_t w : widths) {
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<int16_t> data(4 * static_cast<size_t>(w));
            for (int16_t& v : data) {
                v = static_cast<int16_t>(pass == 0 ? rng.Range(-32768, 32767) : rng.Range(0, 4080));
            }
            std::vector<double> ca(w), sa(w);
            for (int32_t x = 0; x < w; ++x) {
                ca[x] = std::cos(0.011 * x + pass);
                sa[x] = std::sin(0.011 * x + pass);
            }
            const int16_t* rows[4] = {&data[0], &data[w], &data[2 * w], &data[3 * w]};
            int64_t a0[4], a1[4], b0[4], b1[4];
            double ac[4], as[4], bc[4], bs[4];
            c.analysisRef.sumFourRows(rows, ca.data(), sa.data(), w, a0, a1, ac, as);
            c.analysis.sumFourRows(rows, ca.data(), sa.data(), w, b0, b1, bc, bs);
            for (int k = 0; k < 4; ++k) {
                const std::string what = std::string("sumFourRows/") + CpuSetName(c.set) + " w " +
                                         std::to_string(w) + " row " + std::to_string(k);
                ASSERT_EQ(a0[k], b0[k]) << what;
                ASSERT_EQ(a1[k], b1[k]) << what;
                ASSERT_EQ(std::memcmp(&ac[k], &bc[k], 8), 0) << what;
                ASSERT_EQ(std::memcmp(&as[k], &bs[k], 8), 0) << what;
            }
        }
    }
}

// The local fit's strip sums: every width up to 40 (all tails), one to five
// rows, a stride wider than the row, extreme values; bit for bit.
void CheckStripSums(const Checkasm& c) {
    TestRng rng(Seed() ^ 0x107);
    const int32_t y0 = 37;
    std::vector<double> cb(y0 + 8), sb(y0 + 8);
    for (size_t y = 0; y < cb.size(); ++y) {
        cb[y] = std::cos(0.71 * y);
        sb[y] = std::sin(0.71 * y);
    }
    for (int32_t w = 1; w <= 40; ++w) {
        for (int32_t rows = 1; rows <= 5; ++rows) {
            const ptrdiff_t stride = w + 3;
            std::vector<int16_t> p(static_cast<size_t>(stride * rows));
            for (int16_t& v : p) {
                v = static_cast<int16_t>(rows == 5 ? (rng.Range(0, 1) ? 32767 : -32768)
                                                   : rng.Range(-4096, 8192));
            }
            std::vector<double> a[4], b[4];
            for (int k = 0; k < 4; ++k) {
                a[k].assign(w, 1.0);
                b[k].assign(w, -1.0);
            }
            c.analysisRef.stripSums(p.data(), stride, y0, rows, cb.data(), sb.data(), w,
                                    a[0].data(), a[1].data(), a[2].data(), a[3].data());
            c.analysis.stripSums(p.data(), stride, y0, rows, cb.data(), sb.data(), w, b[0].data(),
                                 b[1].data(), b[2].data(), b[3].data());
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(std::memcmp(a[k].data(), b[k].data(), sizeof(double) * w), 0)
                    << "stripSums/" << CpuSetName(c.set) << " w " << w << " rows " << rows
                    << " sum " << k;
            }
        }
    }
}

// The local removal's row with the interpolation: spans of every length from
// empty to past a vector, flat ends, carriers up to beyond int16; rows of
// extreme values and a NaN amplitude at one window centre (the per-pixel
// removal's saturation and NaN paths).
void CheckRemoveInterpolatedRow(const Checkasm& c) {
    TestRng rng(Seed() ^ 0x108);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int32_t w = 1; w <= 64; ++w) {
        for (const double scale : {0.3, 7.5, 900.0, 70000.0}) {
            for (int pass = 0; pass < 3; ++pass) {
                // centres at random steps of 0.5 to 9.5; the last columns may have none after
                std::vector<double> centre, cu, cv, du, dv;
                std::vector<int32_t> xa;
                for (double x = 0.5 * rng.Range(0, 1); x < w; x += 0.5 * rng.Range(1, 19)) {
                    centre.push_back(x);
                    xa.push_back(std::min(w, static_cast<int32_t>(std::floor(x)) + 1));
                    cu.push_back(scale * (0.5 - 0.001 * rng.Range(0, 1000)));
                    cv.push_back(scale * (0.5 - 0.001 * rng.Range(0, 1000)));
                }
                const size_t n = centre.size();
                if (pass == 2 && n > 0) cu[n / 2] = nan;
                du.assign(n, 0.0);
                dv.assign(n, 0.0);
                for (size_t k = 0; k + 1 < n; ++k) {
                    du[k] = (cu[k + 1] - cu[k]) / (centre[k + 1] - centre[k]);
                    dv[k] = (cv[k + 1] - cv[k]) / (centre[k + 1] - centre[k]);
                }
                std::vector<double> ca(w), sa(w), u(w + 3), v(w + 3);
                for (int32_t x = 0; x < w; ++x) {
                    ca[x] = std::cos(0.37 * x + scale);
                    sa[x] = std::sin(0.37 * x + scale);
                }
                const VaryingRow r{cu.data(),     cv.data(), du.data(),
                                   dv.data(),     centre.data(), xa.data(),
                                   static_cast<int32_t>(n)};
                std::vector<int16_t> a(w);
                for (int16_t& p : a) {
                    p = static_cast<int16_t>(pass == 1 ? (rng.Range(0, 1) ? 32767 : -32768)
                                                       : rng.Range(-4096, 8192));
                }
                std::vector<int16_t> b = a;
                c.analysisRef.removeInterpolatedRow(a.data(), ca.data(), sa.data(), r, u.data(),
                                                    v.data(), w);
                c.analysis.removeInterpolatedRow(b.data(), ca.data(), sa.data(), r, u.data(),
                                                 v.data(), w);
                ASSERT_EQ(a, b) << "removeInterpolatedRow/" << CpuSetName(c.set) << " w " << w
                                << " scale " << scale << " pass " << pass << " centres " << n;
            }
        }
    }
}

// --- shell/rgba/kernel_list.h

// The RGBA row kernels: every width up to 70 (all tails), random pixels with
// alpha 0 among them, changes from none through small to the int16 extremes;
// bytes beyond the row stay untouched. The removal straight on the pixels with
// carriers from none through a few units to ones that saturate, and a NaN.
void CheckRgbaRows(const Checkasm& c) {
    TestRng rng(Seed() ^ 0x77A);
    const std::string set = std::string("/") + CpuSetName(c.set);
    for (int32_t n = 1; n <= 70; ++n) {
        for (int32_t channel = 0; channel < 3; ++channel) {
            std::vector<uint8_t> px(4 * (n + 4));
            for (uint8_t& b : px) b = static_cast<uint8_t>(rng.Range(0, 255));
            for (int32_t x = 0; x < n; x += 5) px[4 * x + 3] = 0;
            std::vector<int16_t> a(n + 4, 0x5555), b(n + 4, 0x5555);
            c.rgbaRef.rowToUnits(px.data(), n, channel, a.data());
            c.rgba.rowToUnits(px.data(), n, channel, b.data());
            ASSERT_EQ(a, b) << "rowToUnits" << set << " n " << n << " channel " << channel;
            std::vector<int16_t> after(a.begin(), a.end());
            for (int32_t x = 0; x < n; ++x) {
                const int kind = rng.Range(0, 3);
                if (kind == 1) after[x] = static_cast<int16_t>(after[x] + rng.Range(-40, 40));
                if (kind == 2) after[x] = static_cast<int16_t>(rng.Range(-32768, 32767));
            }
            std::vector<uint8_t> p1 = px, p2 = px;
            c.rgbaRef.applyRowChange(p1.data(), n, channel, after.data());
            c.rgba.applyRowChange(p2.data(), n, channel, after.data());
            ASSERT_EQ(p1, p2) << "applyRowChange" << set << " n " << n << " channel " << channel;
            std::vector<double> ca(n + 4), sa(n + 4);
            for (int32_t x = 0; x < n + 4; ++x) {
                ca[x] = std::cos(0.37 * x + n);
                sa[x] = std::sin(0.37 * x + n);
            }
            for (const double amp : {0.0, 0.4, 7.5, 300.0, 1e6, std::nan("")}) {
                const double u = amp * rng.Range(-100, 100) / 100.0, v = amp * 0.61;
                std::vector<uint8_t> q1 = px, q2 = px;
                c.rgbaRef.removeRowCarrier(q1.data(), n, channel, ca.data(), sa.data(), u, v);
                c.rgba.removeRowCarrier(q2.data(), n, channel, ca.data(), sa.data(), u, v);
                ASSERT_EQ(q1, q2) << "removeRowCarrier" << set << " n " << n << " channel "
                                  << channel << " amp " << amp;
            }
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
constexpr Check kCheck_overlayRow = &CheckOverlayRows;
constexpr Check kCheck_fftFirstStage = &CheckFftStages;
constexpr Check kCheck_fftStage = &CheckFftStages;
constexpr Check kCheck_fftPairsWide = &CheckFftStages;
constexpr Check kCheck_fftStageWide = &CheckFftStages;
constexpr Check kCheck_spectrumRow = &CheckSpectrumRows;
constexpr Check kCheck_removeCarrierRow = &CheckRemoveCarrierRow;
constexpr Check kCheck_sumFourRows = &CheckSumFourRows;
constexpr Check kCheck_stripSums = &CheckStripSums;
constexpr Check kCheck_removeInterpolatedRow = &CheckRemoveInterpolatedRow;
constexpr Check kCheck_rowToUnits = &CheckRgbaRows;
constexpr Check kCheck_applyRowChange = &CheckRgbaRows;
constexpr Check kCheck_removeRowCarrier = &CheckRgbaRows;

struct KernelRow {
    const char* name;
    CpuFlags listed;  // the sets the list names for the kernel
    CpuSet (*setOf)(const Checkasm&);
    const void* (*entryOf)(const Checkasm&);
    Check check;
};

#define VELMORA_CHECKASM_ROW(slot, stem, table, id, ...)                                    \
    {#slot, VELMORA_KERNEL_LISTED(slot, __VA_ARGS__),                                       \
     [](const Checkasm& c) { return c.table.set[id]; },                                     \
     [](const Checkasm& c) { return reinterpret_cast<const void*>(c.table.slot); }, kCheck_##slot},
#define VELMORA_ENGINE_ROW(slot, reference, result, parameters, stem, ...) \
    VELMORA_CHECKASM_ROW(slot, stem, fast.engine, kEngine##stem, reference, result, parameters, stem, __VA_ARGS__)
#define VELMORA_VIEW_ROW(slot, reference, result, parameters, stem, ...) \
    VELMORA_CHECKASM_ROW(slot, stem, fast.views, kView##stem, reference, result, parameters, stem, __VA_ARGS__)
#define VELMORA_ANALYSIS_ROW(slot, reference, result, parameters, stem, ...) \
    VELMORA_CHECKASM_ROW(slot, stem, analysis, kAnalysis##stem, reference, result, parameters, stem, __VA_ARGS__)
#define VELMORA_RGBA_ROW(slot, reference, result, parameters, stem, ...) \
    VELMORA_CHECKASM_ROW(slot, stem, rgba, kRgba##stem, reference, result, parameters, stem, __VA_ARGS__)
const KernelRow kRows[] = {
    VELMORA_ENGINE_KERNELS(VELMORA_ENGINE_ROW) VELMORA_VIEW_KERNELS(VELMORA_VIEW_ROW)
        VELMORA_ANALYSIS_KERNELS(VELMORA_ANALYSIS_ROW) VELMORA_RGBA_KERNELS(VELMORA_RGBA_ROW)};
#undef VELMORA_ENGINE_ROW
#undef VELMORA_VIEW_ROW
#undef VELMORA_ANALYSIS_ROW
#undef VELMORA_RGBA_ROW
#undef VELMORA_CHECKASM_ROW
constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(kRowCount == static_cast<size_t>(kEngineKernelCount) +
                               static_cast<size_t>(kViewKernelCount) +
                               static_cast<size_t>(kAnalysisKernelCount) +
                               static_cast<size_t>(kRgbaKernelCount));

using RowParam = std::tuple<CpuSet, size_t>;

class CheckasmTest : public ::testing::TestWithParam<RowParam> {};

TEST_P(CheckasmTest, MatchesItsReference) {
    const CpuSet set = std::get<0>(GetParam());
    const KernelRow& row = kRows[std::get<1>(GetParam())];
    const CpuFlags flags = CpuFlagsUpTo(set);
    const Checkasm c = MakeCheckasm(set, flags);
    const Checkasm ref = MakeCheckasm(kCpuC, 0);
    const Checkasm without = MakeCheckasm(set, flags & ~CpuFlag(set));
    EXPECT_EQ(row.setOf(c), set);
    EXPECT_NE(row.entryOf(c), nullptr);
    EXPECT_NE(row.entryOf(c), row.entryOf(ref)) << "the reference under this set";
    EXPECT_NE(row.entryOf(c), row.entryOf(without)) << "the code of a lower set";
    // A check shared by several kernels runs with the first of them that lists
    // this set.
    for (size_t i = 0; i < kRowCount; ++i) {
        if (kRows[i].check != row.check || !HasCpuSet(kRows[i].listed, set)) continue;
        if (&kRows[i] == &row) row.check(c);
        break;
    }
}

// (set, row) for every set a row lists that this machine runs.
std::vector<RowParam> Rows() {
    std::vector<RowParam> out;
    for (const CpuSet set : RunnableCpuSets()) {
        for (size_t i = 0; i < kRowCount; ++i) {
            if (HasCpuSet(kRows[i].listed, set)) out.emplace_back(set, i);
        }
    }
    return out;
}

std::string RowLabel(const ::testing::TestParamInfo<RowParam>& info) {
    return std::string(CpuSetName(std::get<0>(info.param))) + "_" +
           kRows[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Sets, CheckasmTest, ::testing::ValuesIn(Rows()), RowLabel);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CheckasmTest);

// The fill sets only what the list names: under any flags a kernel runs the
// highest set it lists among those the flags allow and the processor has, and
// the reference when none; a set of another architecture, or one the kernel
// does not list, changes nothing.
TEST(KernelDispatch, FillsOnlyTheListedSets) {
    std::vector<CpuFlags> flagsTried = {0u, ~0u};
    for (int32_t s = 1; s < kCpuSetCount; ++s) {
        flagsTried.push_back(CpuFlag(static_cast<CpuSet>(s)));
        flagsTried.push_back(CpuFlagsUpTo(static_cast<CpuSet>(s)));
    }
    for (const CpuFlags flags : flagsTried) {
        const Checkasm c = MakeCheckasm(kCpuC, flags);
        for (const KernelRow& row : kRows) {
            const CpuSet want = TopCpuSet(row.listed & flags & DetectCpuFlags());
            EXPECT_EQ(row.setOf(c), want) << row.name << " flags " << flags;
        }
    }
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
                << "iqMap, windowSums at " << CpuSetName(set) << " w=" << w
                << " h=" << h << " maxW=" << maxW << " hFreq=" << hFreq << " vFreq=" << vFreq;
        }
    }
}

// ---------------------------------------------------------------------------
// The process-wide table and the cap.

TEST(KernelDispatch, DefaultTablesUseTheEffectiveSets) {
    const FilterContext& k = DefaultFilterContext();
    const CpuFlags want = EffectiveCpuFlags();
    for (int32_t i = 0; i < kEngineKernelCount; ++i) {
        EXPECT_EQ(k.engine.set[i], TopCpuSet(EngineKernelSets(i) & want)) << EngineKernelName(i);
    }
    for (int32_t i = 0; i < kViewKernelCount; ++i) {
        EXPECT_EQ(k.views.set[i], TopCpuSet(ViewKernelSets(i) & want)) << ViewKernelName(i);
    }
    for (int32_t i = 0; i < kAnalysisKernelCount; ++i) {
        EXPECT_EQ(DefaultAnalysisKernels().set[i], TopCpuSet(AnalysisKernelSets(i) & want))
            << AnalysisKernelName(i);
    }
    for (int32_t i = 0; i < kRgbaKernelCount; ++i) {
        EXPECT_EQ(DefaultRgbaKernels().set[i], TopCpuSet(RgbaKernelSets(i) & want))
            << RgbaKernelName(i);
    }
    // Filled once: a cap after first use is refused and changes nothing.
    EXPECT_EQ(SetCpuCap(kCpuC), 0);
    EXPECT_EQ(&DefaultFilterContext(), &k);
    EXPECT_EQ(EffectiveCpuFlags(), want);
    const char* env = std::getenv("VELMORA_CPU");
    CpuSet capped = kCpuC;
    if (env != nullptr && ParseCpuSet(env, &capped) != 0) {
        EXPECT_EQ(want & ~CpuFlagsUpTo(capped), 0u);
    }
    EXPECT_EQ(want & ~DetectCpuFlags(), 0u);
}

TEST(KernelDispatch, NamesEveryKernelWithItsSet) {
    for (const CpuSet set : EveryCpuSet()) {
        const CpuFlags flags = CpuFlagsUpTo(set);
        std::string want;
#define VELMORA_NAME_SET(slot, reference, result, parameters, stem, ...)         \
    want += std::string(want.empty() ? "" : " ") + #slot + "=" +                 \
            CpuSetName(TopCpuSet(VELMORA_KERNEL_LISTED(slot, reference, result, \
                                                       parameters, stem, __VA_ARGS__) & flags));
        VELMORA_ENGINE_KERNELS(VELMORA_NAME_SET)
        VELMORA_VIEW_KERNELS(VELMORA_NAME_SET)
#undef VELMORA_NAME_SET
        EXPECT_EQ(KernelNames(MakeFilterContext(flags)), want);
    }
    EXPECT_STREQ(EngineKernelName(kEngineKernelCount), "?");
    EXPECT_STREQ(ViewKernelName(-1), "?");
    EXPECT_STREQ(AnalysisKernelName(kAnalysisKernelCount), "?");
    EXPECT_STREQ(RgbaKernelName(-1), "?");
}

TEST(KernelDispatch, ParsesCpuSets) {
    struct Case {
        const char* text;
        int ok;
        CpuSet set;
    };
    const Case cases[] = {{"c", 1, kCpuC},      {"sse2", 1, kCpuSse2}, {"AVX2", 1, kCpuAvx2},
                          {"Neon", 1, kCpuNeon}, {"avx512", 0, kCpuC}, {"", 0, kCpuC},
                          {"sse", 0, kCpuC}};
    for (const Case& c : cases) {
        CpuSet got = static_cast<CpuSet>(-1);
        EXPECT_EQ(ParseCpuSet(c.text, &got), c.ok) << c.text;
        if (c.ok != 0) {
            EXPECT_EQ(got, c.set) << c.text;
        }
    }
    EXPECT_EQ(ParseCpuSet(nullptr, nullptr), 0);
}

// The family ladders: a cap allows its set and the ones it builds on, never a
// set of another architecture.
TEST(KernelDispatch, CapsFollowTheFamilies) {
    EXPECT_EQ(CpuFlagsUpTo(kCpuC), 0u);
    EXPECT_EQ(CpuFlagsUpTo(kCpuSse2), CpuFlag(kCpuSse2));
    EXPECT_EQ(CpuFlagsUpTo(kCpuAvx2), CpuFlag(kCpuSse2) | CpuFlag(kCpuAvx2));
    EXPECT_EQ(CpuFlagsUpTo(kCpuNeon), CpuFlag(kCpuNeon));
    EXPECT_EQ(CpuFlagsUpTo(static_cast<CpuSet>(kCpuSetCount)), 0u);
    EXPECT_EQ(TopCpuSet(0), kCpuC);
    EXPECT_EQ(TopCpuSet(CpuFlagsUpTo(kCpuAvx2)), kCpuAvx2);
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_TRUE(HasCpuSet(DetectCpuFlags(), kCpuSse2));
    EXPECT_FALSE(HasCpuSet(DetectCpuFlags(), kCpuNeon));
#elif defined(__aarch64__)
    EXPECT_EQ(DetectCpuFlags(), CpuFlag(kCpuNeon));
#endif
}

}  // namespace
