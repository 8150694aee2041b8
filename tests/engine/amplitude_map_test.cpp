// Block-mode amplitude map: window geometry, the energy rule, block ownership
// and the whole map against a direct per-pixel formulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "analysis/kernel_context.h"
#include "engine/amplitude_map.h"
#include "common/intops.h"
#include "support/fake_host.h"
#include "support/settings.h"
#include "filter/context.h"

namespace {

// Each pair composes as coarse * 256 + fine, so Freq(64, 0, 85, 85) stands for the frequencies
// 16384 and 21845. The coarse and fine parts may cancel: Freq(1, -256, ...) composes to a
// horizontal frequency of 0, which the degenerate cases rely on.
FilterSettings Freq(int32_t hCoarse, int32_t hFine, int32_t vCoarse, int32_t vFine) {
    FilterSettings s = CarrierSettings(hCoarse, hFine, vCoarse, vFine);
    s.perBlock = 1;
    return s;
}

// Rounds towards minus infinity, where C++ division truncates towards zero. With a = -1 and b =
// 2048 the quotient is 0 with remainder -1, and the differing signs lower it to -1. An exact
// quotient is left alone. b must not be 0.
int32_t FloorDiv(int32_t a, int32_t b) {
    int32_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

// ---------------------------------------------------------------------------
// Geometry.

struct GeometryCase {
    // Becomes the test's name through the generator lambda, so it must be unique within the suite
    // and hold only letters, digits or underscores.
    const char* name;
    int32_t w, h, hFreq, vFreq;
    // Filled by position in the case table, so reordering the members of MapGeometry would
    // silently change what the rows mean.
    MapGeometry want;
};

class MapGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

// For WorkedExample, 131072 / 16384 gives periodX 8, hence 4 pairs and a step of 4, and 131072 /
// 21845 truncates to periodY 6, hence bands of 3 rows shifted by 1. Windows of 8 pixels start at
// 0, 4 and 8 in a width of 20. One at 12 would end exactly at 20 and is not counted, because the
// end must stay below the width.
TEST_P(MapGeometryTest, Fields) {
    const GeometryCase& c = GetParam();
    const MapGeometry g = ComputeMapGeometry(c.w, c.h, c.hFreq, c.vFreq);
    // The periods keep the sign of their frequency, while the fields derived from them do not.
    // EXPECT rather than ASSERT lets one failing case report each field that differs.
    EXPECT_EQ(g.periodX, c.want.periodX);
    EXPECT_EQ(g.periodY, c.want.periodY);
    EXPECT_EQ(g.windowPairs, c.want.windowPairs);
    EXPECT_EQ(g.stepX, c.want.stepX);
    EXPECT_EQ(g.windowRows, c.want.windowRows);
    EXPECT_EQ(g.bandRows, c.want.bandRows);
    EXPECT_EQ(g.rowShift, c.want.rowShift);
    EXPECT_EQ(g.windowsAcross, c.want.windowsAcross);
    EXPECT_EQ(g.bandsDown, c.want.bandsDown);
}

// Fields: periodX, periodY, windowPairs, stepX, windowRows, bandRows, rowShift,
// windowsAcross, bandsDown.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapGeometryTest,
    ::testing::Values(
        GeometryCase{"WorkedExample", 20, 12, 16384, 21845, {8, 6, 4, 4, 6, 3, 1, 3, 2}},
        GeometryCase{"NegativeFrequencies", 20, 12, -16384, -21845, {-8, -6, 4, 4, 6, 3, 1, 3, 2}},
        GeometryCase{"OneWindowTooNarrow", 12, 12, 16384, 21845, {8, 6, 4, 4, 6, 3, 1, 1, 2}},
        GeometryCase{"TwoWindowsJustFit", 13, 12, 16384, 21845, {8, 6, 4, 4, 6, 3, 1, 2, 2}},
        GeometryCase{"OneBandTooShort", 20, 9, 16384, 21845, {8, 6, 4, 4, 6, 3, 1, 3, 1}},
        GeometryCase{"TwoBandsJustFit", 20, 10, 16384, 21845, {8, 6, 4, 4, 6, 3, 1, 3, 2}},
        GeometryCase{"OddWindowPairs", 30, 12, 13107, 21845, {10, 6, 5, 6, 6, 3, 1, 4, 2}},
        GeometryCase{"OddWindowRows", 21, 14, 16384, 18724, {8, 7, 4, 4, 7, 3, 1, 4, 3}},
        GeometryCase{"LongWindowRows", 20, 40, 16384, 13107, {8, 10, 4, 4, 10, 5, 2, 3, 6}},
        GeometryCase{"SmallestWindows", 7, 4, 21846, 43691, {5, 2, 2, 2, 2, 1, 0, 2, 2}},
        GeometryCase{
            "SmallestWindowsNegative", 7, 4, -21846, -43691, {-5, -2, 2, 2, 2, 1, 0, 2, 2}},
        GeometryCase{
            "SmallestWindowsTooSmallFrame", 6, 3, 21846, 43691, {5, 2, 2, 2, 2, 1, 0, 1, 1}},
        GeometryCase{"JustBelowSmallest", 11, 5, 21845, 43690, {6, 3, 3, 4, 3, 1, 0, 2, 2}},
        GeometryCase{"PeriodTwo", 20, 12, 65536, 65536, {2, 2, 2, 2, 2, 1, 0, 8, 10}},
        GeometryCase{"PeriodZero", 20, 12, 131073, -131073, {0, 0, 2, 2, 2, 1, 0, 8, 10}},
        GeometryCase{"LowestFrequency",
                     20,
                     12,
                     1,
                     -1,
                     {131072, -131072, 65536, 65536, 131072, 65536, 32768, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The scratch: plane, then the product regions / iqMap, then a guard tail.

struct MapScratch {
    // maxW is the row stride and may exceed w. Offsets into the buffers are built from maxW, and w
    // only limits which columns belong to the image.
    int32_t w, h, maxW;
    // With M = h * maxW, slots [0, M) are the plane, [M, 2M) the cosine products, [2M, 3M) the
    // sine products, and the rest is the guard. Build writes its map over both product regions.
    std::vector<int16_t> slots;
    std::vector<IqPair> blockMap;
    static constexpr size_t kGuard = 29;

    // Everything starts as seeded noise, blockMap included, so a slot that Build should have
    // written but skipped is unlikely to hold the right value by chance. The products must be set
    // afterwards, as the noise covers their regions too.
    MapScratch(int32_t w_, int32_t h_, int32_t maxW_, uint64_t seed) : w(w_), h(h_), maxW(maxW_) {
        TestRng rng(seed);
        slots.resize(3 * M() + kGuard);
        for (auto& s : slots) s = static_cast<int16_t>(rng.Range(-32768, 32767));
        blockMap.resize(M());
        for (auto& b : blockMap) b = static_cast<IqPair>(rng.Next());
    }
    // Widened to size_t before multiplying, so the offsets derived from it are computed in size_t
    // as well.
    size_t M() const { return static_cast<size_t>(h) * maxW; }
    // Product entries a correlation of this geometry would write: every pair
    // that fits its row.
    int32_t EntriesPerRow() const { return maxW / 2; }
    // A product takes two int16_t slots, so entry m of a row starts at slot 2 * m. With an odd
    // maxW some rows begin on an odd slot, where a plain int32_t access could be misaligned;
    // StoreU32 takes the slot address instead. One slot at the end of such a row then belongs to
    // no product and keeps its noise.
    void SetCos(int32_t r, int32_t m, int32_t v) {
        StoreU32(&slots[M() + r * maxW + 2 * m], static_cast<uint32_t>(v));
    }
    void SetSin(int32_t r, int32_t m, int32_t v) {
        StoreU32(&slots[2 * M() + r * maxW + 2 * m], static_cast<uint32_t>(v));
    }
    // Valid only until Build has run, since the map replaces the products. Anything computed from
    // them, such as Reference, has to be made first.
    int32_t Cos(int32_t r, int32_t m) const { return LoadU32(&slots[M() + r * maxW + 2 * m]); }
    int32_t Sin(int32_t r, int32_t m) const { return LoadU32(&slots[2 * M() + r * maxW + 2 * m]); }
    // A map entry also takes two slots, but a map row holds maxW entries and so spans 2 * maxW
    // slots. The map therefore fills exactly the 2M slots from M to 3M.
    IqPair Map(int32_t y, int32_t x) const {
        return static_cast<IqPair>(LoadU32(&slots[M() + 2 * (static_cast<size_t>(y) * maxW + x)]));
    }
    // Works in place: the products in slots are the input and are gone afterwards. blockMap is
    // handed over as a separate buffer of M entries, and the tests make no check on what is left
    // in it.
    void Build(const FilterSettings& s, IqPair frameIq) {
        BuildAmplitudeMap(DefaultKernelContext().filter.engine, w, h, maxW, s, slots.data(),
                          blockMap.data(), frameIq);
    }
};

::testing::AssertionResult OutsideMapUntouched(const MapScratch& after,
                                               const std::vector<int16_t>& before) {
    // before must be a copy taken after the products were set and just ahead of Build. The range
    // from M to 3M is skipped here because the map is meant to overwrite it.
    const size_t m = after.M();
    for (size_t x = 0; x < m; ++x) {
        if (after.slots[x] != before[x])
            return ::testing::AssertionFailure() << "plane slot " << x << " written";
    }
    for (size_t x = 3 * m; x < before.size(); ++x) {
        if (after.slots[x] != before[x])
            return ::testing::AssertionFailure() << "slot " << x << " behind 3M written";
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// The map written out directly: window sums, the energy rule, and ownership
// by kx / jy.

struct Reference {
    // Worked out here without calling ComputeMapGeometry, so an error in that function cannot
    // cancel itself out in the comparison.
    int32_t windowPairs = 0, stepX = 0, windowRows = 0, bandRows = 0, rowShift = 0;
    int32_t across = 0, down = 0;
    std::vector<IqPair> pairs;  // window (j, k) at j * across + k
    // Count how often each branch of the energy rule was taken, so the random test can prove that
    // its inputs reached them all.
    int chosenFrame = 0, chosenZero = 0, chosenOwn = 0;

    // Reads the products from the scratch, so it must be constructed before Build. Both
    // frequencies must be non-zero, because they are divisors in the first statement.
    Reference(const MapScratch& s, int32_t hFreq, int32_t vFreq, IqPair frameIq) {
        const int32_t periodX = 131072 / hFreq, periodY = 131072 / vFreq;
        windowPairs = std::max(2, std::abs(periodX) / 2);
        // Rounded up to an even number of pixels so that a window always starts on a whole product
        // pair: 5 pairs give a step of 6 pixels, which is 3 pairs.
        stepX = windowPairs % 2 == 0 ? windowPairs : windowPairs + 1;
        windowRows = std::max(2, std::abs(periodY));
        bandRows = std::max(1, windowRows / 2);
        rowShift = bandRows / 2;
        while (across * stepX + 2 * windowPairs < s.w) ++across;
        while (down * bandRows + windowRows < s.h) ++down;
        const int32_t i0 = IqI(frameIq), q0 = IqQ(frameIq);
        // The sum is formed in unsigned arithmetic because two large squares can pass INT32_MAX,
        // which would be undefined in signed arithmetic.
        const int32_t frameEnergy =
            static_cast<int32_t>(static_cast<uint32_t>(i0 * i0) + static_cast<uint32_t>(q0 * q0));
        const int32_t n = windowPairs * windowRows;
        for (int32_t j = 0; j < down; ++j) {
            for (int32_t k = 0; k < across; ++k) {
                // Unsigned sums wrap modulo 2^32 instead of overflowing, and are read back as
                // signed below. The full-range random products and the WindowSumWraps case depend
                // on this.
                uint32_t sc = 0, ss = 0;
                for (int32_t r = j * bandRows; r < j * bandRows + windowRows; ++r) {
                    // e counts product pairs, not pixels, hence the halved step. The fit condition
                    // on across keeps the last pair of a window inside its row.
                    for (int32_t e = k * stepX / 2; e < k * stepX / 2 + windowPairs; ++e) {
                        sc += static_cast<uint32_t>(s.Cos(r, e));
                        ss += static_cast<uint32_t>(s.Sin(r, e));
                    }
                }
                // Two roundings in a fixed order: the mean over n truncates towards zero, then the
                // division by 2048 floors. Merging them into one division would change results for
                // negative sums.
                const int32_t ic = FloorDiv(static_cast<int32_t>(sc) / n, 2048);
                const int32_t qc = FloorDiv(static_cast<int32_t>(ss) / n, 2048);
                // Squared as unsigned because a wrapped sum over as few as 4 products can give an
                // estimate near 2^18, whose square does not fit in 32 bits.
                const int32_t energy =
                    static_cast<int32_t>(static_cast<uint32_t>(ic) * static_cast<uint32_t>(ic) +
                                         static_cast<uint32_t>(qc) * static_cast<uint32_t>(qc));
                IqPair chosen;
                // The doubling wraps too: from a frame energy of 2^30 upwards the limit reads as
                // negative, and a window with non-negative energy then takes the frame pair.
                // Energy equal to the limit does not count as above it.
                if (energy > static_cast<int32_t>(2u * static_cast<uint32_t>(frameEnergy))) {
                    chosen = PackIq(i0, q0);
                    ++chosenFrame;
                } else if (energy < frameEnergy / 2) {
                    chosen = 0;
                    ++chosenZero;
                } else {
                    // Reached when the energy lies between half and twice the frame energy, both
                    // ends included. For a frame energy of 8 that is 4 to 16.
                    chosen = PackIq(ic, qc);
                    ++chosenOwn;
                }
                pairs.push_back(chosen);
            }
        }
    }
    // Needs across and down to be at least 1, since std::clamp requires ordered bounds. With stepX
    // 4, column 5 gives (5 - 2) / 4 = 0 and column 6 gives 1. Column 0 floors to -1 and is clamped
    // to window 0, and columns past the last block go to the last window.
    IqPair At(int32_t y, int32_t x) const {
        const int32_t kx = std::clamp(FloorDiv(x - stepX / 2, stepX), 0, across - 1);
        const int32_t jy = std::clamp(FloorDiv(y - rowShift, bandRows), 0, down - 1);
        return pairs[jy * across + kx];
    }
};

// ---------------------------------------------------------------------------
// Degenerate settings: all 2M slots of the map become 0, columns from w on too.

struct DegenerateCase {
    const char* name;
    int32_t w, h, maxW;
    FilterSettings s;
};

class DegenerateMapTest : public ::testing::TestWithParam<DegenerateCase> {};

// The degenerate cases are a frequency that composes to 0, or a frame with room for fewer than two
// windows across or two bands down. Reference cannot serve here, as it would divide by a zero
// frequency.
TEST_P(DegenerateMapTest, WholeMapIsZero) {
    const DegenerateCase& c = GetParam();
    MapScratch s(c.w, c.h, c.maxW, 11);
    for (int32_t r = 0; r < c.h; ++r) {
        for (int32_t m = 0; m < s.EntriesPerRow(); ++m) {
            // These products give an estimate of (50, -30) per window, the same as the frame pair
            // passed to Build. The energy rule would keep that pair, so a zero map cannot be a
            // result of the rule.
            s.SetCos(r, m, 2048 * 50);
            s.SetSin(r, m, -2048 * 30);
        }
    }
    const std::vector<int16_t> before = s.slots;
    s.Build(c.s, PackIq(50, -30));
    // Runs over raw slots rather than through Map, so the columns between w and maxW are checked
    // as well.
    for (size_t x = s.M(); x < 3 * s.M(); ++x) ASSERT_EQ(s.slots[x], 0) << "slot " << x;
    EXPECT_TRUE(OutsideMapUntouched(s, before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateMapTest,
    ::testing::Values(DegenerateCase{"HorizontalZero", 20, 12, 23, Freq(0, 0, 85, 85)},
                      DegenerateCase{"HorizontalComposesToZero", 20, 12, 23, Freq(1, -256, 85, 85)},
                      DegenerateCase{"VerticalZero", 20, 12, 23, Freq(64, 0, 0, 0)},
                      DegenerateCase{"VerticalComposesToZero", 20, 12, 23, Freq(64, 0, -1, 256)},
                      DegenerateCase{"OneWindowAcross", 12, 12, 15, Freq(64, 0, 85, 85)},
                      DegenerateCase{"OneBandDown", 20, 9, 21, Freq(64, 0, 85, 85)},
                      DegenerateCase{"SmallestWindowsWidthSix", 6, 8, 9, Freq(85, 86, 85, 85)},
                      DegenerateCase{"SmallestWindowsHeightThree", 20, 3, 21,
                                     Freq(64, 0, 170, 171)},
                      DegenerateCase{"OddStrideOddHeight", 12, 9, 13, Freq(64, 0, 85, 85)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The energy rule, on products that give every window the same estimate.

struct EnergyCase {
    const char* name;
    int32_t cosProduct, sinProduct;  // every product entry
    // Lets one window differ from the rest by a single product. The next window starts at pair 2
    // and the next band at row 3, so no other window sums this entry.
    int32_t firstCos;                // product entry 0 of row 0 (window (0, 0) only)
    int32_t i0, q0;                  // whole-frame pair
    int32_t wantI, wantQ;
};

class EnergyRuleTest : public ::testing::TestWithParam<EnergyCase> {};

// Since the windows are all expected to end with the same pair, the check needs no notion of which
// window owns a pixel, and an ownership error alone would not show up here.
TEST_P(EnergyRuleTest, EveryPixelGetsTheChosenPair) {
    const EnergyCase& c = GetParam();
    // Worked-example geometry (N = 24 products per window), max_w 23 so that
    // the map has columns from w on.
    MapScratch s(20, 12, 23, 3);
    for (int32_t r = 0; r < s.h; ++r) {
        for (int32_t m = 0; m < s.EntriesPerRow(); ++m) {
            s.SetCos(r, m, c.cosProduct);
            s.SetSin(r, m, c.sinProduct);
        }
    }
    // Must follow the fill loop, which would otherwise overwrite it.
    s.SetCos(0, 0, c.firstCos);
    const std::vector<int16_t> before = s.slots;
    s.Build(Freq(64, 0, 85, 85), PackIq(c.i0, c.q0));
    const IqPair want = PackIq(c.wantI, c.wantQ);
    for (int32_t y = 0; y < s.h; ++y) {
        for (int32_t x = 0; x < s.w; ++x) {
            ASSERT_EQ(s.Map(y, x), want) << "pixel (" << x << ", " << y << "): i "
                                         << IqI(s.Map(y, x)) << " q " << IqQ(s.Map(y, x));
        }
    }
    EXPECT_TRUE(OutsideMapUntouched(s, before));
}

constexpr int32_t kStep = 2048;  // one unit of the window estimate per product

INSTANTIATE_TEST_SUITE_P(
    Cases, EnergyRuleTest,
    ::testing::Values(
        // window (4, 0): energy 16; frame (2, 2): 8, so 16 == 2 x 8.
        EnergyCase{"ExactlyTwiceKeepsOwn", 4 * kStep, 0, 4 * kStep, 2, 2, 4, 0},
        EnergyCase{"AboveTwiceTakesFrame", 4 * kStep, 0, 4 * kStep, 2, 1, 2, 1},
        // window (2, 0): energy 4; frame 8 / 2 == 4.
        EnergyCase{"ExactlyHalfKeepsOwn", 2 * kStep, 0, 2 * kStep, 2, 2, 2, 0},
        EnergyCase{"HalfTruncatedKeepsOwn", 2 * kStep, 0, 2 * kStep, 3, 0, 2, 0},  // 9 / 2 == 4
        EnergyCase{"BelowHalfTakesZero", 2 * kStep, 0, 2 * kStep, 3, 1, 0, 0},     // 10 / 2 == 5
        EnergyCase{"FrameEnergyZeroNonzeroWindow", kStep, kStep, kStep, 0, 0, 0, 0},
        EnergyCase{"FrameEnergyZeroZeroWindow", 0, 0, 0, 0, 0, 0, 0},
        EnergyCase{"NegativeOwnPair", -3 * kStep, -4 * kStep, -3 * kStep, 3, 4, -3, -4},
        // An average of -1 floors to -1, one of +1 to 0.
        EnergyCase{"AverageMinusOne", -1, 2 * kStep, -1, 0, 2, -1, 2},
        EnergyCase{"AveragePlusOne", 1, 2 * kStep, 1, 0, 2, 0, 2},
        // Window (0, 0) sums to -2048 x 24 - 1: truncated to -2048 first, then
        // floored to -1 (flooring the quotient would give -2).
        EnergyCase{"DivisionTruncatesBeforeShift", -kStep, 0, -kStep - 1, 1, 1, -1, 0},
        // 24 x 2^27 wraps to -2^30 in the 32-bit window sum.
        EnergyCase{"WindowSumWraps", 1 << 27, 0, 1 << 27, -21846, 0, -21846, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Ownership written out per case: the first column of each window's block and
// the first row of each band's block.

struct OwnershipCase {
    const char* name;
    int32_t w, h, maxW;
    FilterSettings s;
    // Ascending and starting with 0. Past the first, block k starts at stepX / 2 + k * stepX and
    // band j at rowShift + j * bandRows: with step 4 that gives 6 and 10, and with bands of 3 rows
    // shifted by 1 it gives 4.
    std::vector<int32_t> colStarts, rowStarts;
};

class OwnershipTest : public ::testing::TestWithParam<OwnershipCase> {};

// Returns the index of the last start that is not above v. This relies on starts being in
// ascending order.
int32_t OwnerOf(const std::vector<int32_t>& starts, int32_t v) {
    int32_t owner = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        if (v >= starts[i]) owner = static_cast<int32_t>(i);
    }
    return owner;
}

TEST_P(OwnershipTest, BlocksSitWhereStated) {
    const OwnershipCase& c = GetParam();
    const int32_t across = static_cast<int32_t>(c.colStarts.size());
    // Products around 100 x 2048 with a whole-frame pair (100, 100): every
    // window keeps its own pair. Seeds are tried until all pairs differ.
    for (uint64_t seed = 1;; ++seed) {
        // Bounds the search, so a case that can never give distinct pairs fails instead of looping
        // forever.
        ASSERT_LT(seed, 2000u) << "no seed gives distinct window pairs";
        MapScratch s(c.w, c.h, c.maxW, seed);
        TestRng rng(seed);
        for (int32_t r = 0; r < c.h; ++r) {
            for (int32_t m = 0; m < s.EntriesPerRow(); ++m) {
                s.SetCos(r, m, rng.Range(40 * kStep, 160 * kStep));
                s.SetSin(r, m, rng.Range(40 * kStep, 160 * kStep));
            }
        }
        const IqPair frameIq = PackIq(100, 100);
        const Reference ref(s, HFreq(c.s), VFreq(c.s), frameIq);
        // Checks the handwritten lists against the computed geometry. The lookup into ref.pairs
        // below uses across as its row length, so a wrong count would pick the wrong window or run
        // past the end.
        ASSERT_EQ(ref.across, across);
        ASSERT_EQ(ref.down, static_cast<int32_t>(c.rowStarts.size()));
        // If two windows shared a pair, a block edge in the wrong place between them would go
        // unnoticed, so such a seed is dropped.
        if (std::set<IqPair>(ref.pairs.begin(), ref.pairs.end()).size() != ref.pairs.size())
            continue;
        const std::vector<int16_t> before = s.slots;
        s.Build(c.s, frameIq);
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < c.w; ++x) {
                const int32_t k = OwnerOf(c.colStarts, x), j = OwnerOf(c.rowStarts, y);
                ASSERT_EQ(s.Map(y, x), ref.pairs[j * across + k])
                    << "pixel (" << x << ", " << y << ") should belong to window " << k
                    << " of band " << j;
            }
        }
        EXPECT_TRUE(OutsideMapUntouched(s, before));
        // One seed with distinct pairs is enough; the loop exists only to find it.
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnershipTest,
    ::testing::Values(
        // Columns 0-5, 6-9, 10-19; rows 0-3, 4-11.
        OwnershipCase{"WorkedExample", 20, 12, 20, Freq(64, 0, 85, 85), {0, 6, 10}, {0, 4}},
        OwnershipCase{
            "WorkedExampleNegative", 20, 12, 23, Freq(-64, 0, -85, -85), {0, 6, 10}, {0, 4}},
        // windowPairs 5: windows of 10 pixels stepping by 6, blocks 3 columns in.
        OwnershipCase{"OddWindowPairs", 30, 12, 31, Freq(51, 51, 85, 85), {0, 9, 15, 21}, {0, 4}},
        // Odd w: the last column lies in no window but takes the last pair;
        // windowRows 7 gives bands of 3 rows shifted by 1.
        OwnershipCase{
            "OddWidthOddWindowRows", 21, 14, 21, Freq(64, 0, 73, 36), {0, 6, 10, 14}, {0, 4, 7}},
        // Windows of 4 pixels stepping by 2, bands of one row, no row shift.
        OwnershipCase{"SmallestWindows", 7, 4, 9, Freq(85, 86, 170, 171), {0, 3}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Random products, frequencies and geometries against the reference.

TEST(AmplitudeMapRandom, MatchesDirectFormulation) {
    int chosenFrame = 0, chosenZero = 0, chosenOwn = 0;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        TestRng rng(seed);
        // Magnitudes from 7000 to 70000 give periods from 18 down to 1, so windowPairs runs from 9
        // down to its minimum of 2. The sign is drawn separately.
        const int32_t hFreq = rng.Range(7000, 70000) * (rng.Range(0, 1) != 0 ? 1 : -1);
        const int32_t vFreq = rng.Range(7000, 70000) * (rng.Range(0, 1) != 0 ? 1 : -1);
        const int32_t wp = std::max(2, std::abs(131072 / hFreq) / 2);
        const int32_t wr = std::max(2, std::abs(131072 / vFreq));
        // The lower bound is the smallest width that holds two windows: the even step plus the
        // window length plus 1. With wp = 5 that is 6 + 10 + 1 = 17. The height below follows the
        // same pattern with bandRows and windowRows.
        const int32_t w = rng.Range(wp + (wp % 2) + 2 * wp + 1, 64);
        const int32_t h = rng.Range(std::max(1, wr / 2) + wr + 1, 40);
        const int32_t maxW = w + rng.Range(0, 5);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": w " + std::to_string(w) + " h " +
                     std::to_string(h) + " max_w " + std::to_string(maxW) + " hFreq " +
                     std::to_string(hFreq) + " vFreq " + std::to_string(vFreq));
        MapScratch s(w, h, maxW, seed + 7);
        // Half the seeds keep the products within what a correlation can give
        // (|x| <= 2^27); the others use the full 32-bit range, so sums wrap.
        const bool full = seed % 2 == 0;
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t m = 0; m < s.EntriesPerRow(); ++m) {
                s.SetCos(r, m,
                         full ? static_cast<int32_t>(rng.Next()) : rng.Range(-(1 << 27), 1 << 27));
                s.SetSin(r, m,
                         full ? static_cast<int32_t>(rng.Next()) : rng.Range(-(1 << 27), 1 << 27));
            }
        }
        // A window estimate is a mean, so it tends to shrink as windows grow. Dividing by wp
        // shrinks the frame pair too, which keeps the two energies close enough for the different
        // branches to occur.
        const int32_t scale = full ? 32767 : 20000 / wp;
        const IqPair frameIq = PackIq(rng.Range(-scale, scale), rng.Range(-scale, scale));
        FilterSettings st = Freq(0, 0, 0, 0);
        // Flooring keeps the fine part between 0 and 255 for negative frequencies too: -7001
        // becomes -28 and 167, and -28 * 256 + 167 is -7001 again.
        st.hCoarse = FloorDiv(hFreq, 256);
        st.hFine = hFreq - 256 * st.hCoarse;
        st.vCoarse = FloorDiv(vFreq, 256);
        st.vFine = vFreq - 256 * st.vCoarse;
        const Reference ref(s, hFreq, vFreq, frameIq);
        // With fewer than two windows or bands Build would give a zero map, which Reference does
        // not model, so the comparison would be meaningless.
        ASSERT_GE(ref.across, 2);
        ASSERT_GE(ref.down, 2);
        chosenFrame += ref.chosenFrame;
        chosenZero += ref.chosenZero;
        chosenOwn += ref.chosenOwn;
        // Both this copy and ref have to exist before Build, which destroys the products.
        const std::vector<int16_t> before = s.slots;
        s.Build(st, frameIq);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                ASSERT_EQ(s.Map(y, x), ref.At(y, x)) << "pixel (" << x << ", " << y << ")";
            }
        }
        ASSERT_TRUE(OutsideMapUntouched(s, before));
    }
    // The cases must have exercised every branch of the rule.
    EXPECT_GT(chosenFrame, 0);
    // Summed over the 300 seeds, as a single seed need not reach each branch.
    EXPECT_GT(chosenZero, 0);
    EXPECT_GT(chosenOwn, 0);
}

}  // namespace
