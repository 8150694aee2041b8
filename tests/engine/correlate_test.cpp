// Whole-frame and local correlation, the scratch layout of the products, and
// the two subtractions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/buffers.h"
#include "engine/correlate.h"
#include "common/intops.h"
#include "engine/kernels.h"
#include "support/fake_host.h"
#include "support/reference.h"

namespace {

using Plane = std::vector<int16_t>;

// The parentheses matter: braces would build a plane of the two entries n and v.
Plane Filled(size_t n, int16_t v) { return Plane(n, v); }

// h rows of maxW entries: `row` in columns 0.., the rest `rest`.
Plane Rows(int32_t h, int32_t maxW, const Plane& row, int16_t rest = 0) {
    // Columns the row does not reach keep `rest`, which stands for the zero table entries from w
    // on. The row must not be longer than maxW, or it would run into the next row and, in the last
    // one, past the end.
    Plane p(static_cast<size_t>(h) * maxW, rest);
    for (int32_t r = 0; r < h; ++r) {
        for (size_t j = 0; j < row.size(); ++j) p[r * maxW + j] = row[j];
    }
    return p;
}

// Integer division in C++ drops the fraction towards zero, so a result with a remainder and
// differing signs is one too high: -4097 / 2048 gives -2 and becomes -3. The divisor must not be
// zero.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}
// Saturates, where Low16 wraps: 32768 becomes 32767 here and -32768 there. The subtractions use
// this one for their results and the estimates use the other.
int32_t Clamp16(int64_t v) {
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : static_cast<int32_t>(v));
}
// Keeps the low 16 bits and reads them as signed, so 40000 becomes 40000 - 65536 = -25536. The
// masking is done on an unsigned value to keep it well defined for negative input.
int32_t Low16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF));
}

// The correlators walk columns in groups of four: 5 becomes 8, while 8 stays 8.
int32_t PadTo4(int32_t w) { return (w + 3) / 4 * 4; }

// The pair sum of product entry m of row r, straight from its definition.
int32_t PairSum(const int16_t* plane, const int16_t* table, int32_t maxW, int32_t r, int32_t m) {
    // Entry m covers columns 2m and 2m + 1. The sum is formed in 64 bits; with table values within
    // 2048 it is at most 2 * 32768 * 2048 = 134217728 in size and fits the 32-bit result.
    const int64_t x = static_cast<int64_t>(r) * maxW + 2 * m;
    return static_cast<int32_t>(int64_t{plane[x]} * table[x] +
                                int64_t{plane[x + 1]} * table[x + 1]);
}

// Estimate of one table: per row the even and odd product entries in two
// 32-bit lanes that wrap, widened into a 64-bit total; total / D truncated,
// then floored by 2048, low 16 bits.
int32_t ExpectedEstimate(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                         const int16_t* table) {
    // The walk and the divisor both use the padded width. The columns from w on are read too, and
    // add nothing as long as the tables are zero there.
    const int32_t w4 = PadTo4(w);
    int64_t total = 0;
    for (int32_t r = 0; r < h; ++r) {
        // The lanes restart with each row, so a wrap depends on the length of a row and not on the
        // height. They are unsigned because signed overflow would be undefined.
        uint32_t lane[2] = {0, 0};
        for (int32_t m = 0; m < w4 / 2; ++m)
            lane[m % 2] += static_cast<uint32_t>(PairSum(plane, table, maxW, r, m));
        // The wrapped lane is read as signed before it is widened; adding the unsigned value would
        // lose the sign of a negative sum.
        total += static_cast<int32_t>(lane[0]);
        total += static_cast<int32_t>(lane[1]);
    }
    // The number of pair sums, not of pixels. Width and height must be above zero, or the division
    // below has a zero divisor.
    const int64_t d = static_cast<int64_t>(h) * w4 / 2;
    // A flat plane of 100 under a cosine of 2048 has pair sums of 409600; their mean divided by
    // 2048 is 200, twice the plane value. The order of the two divisions counts, as they round
    // differently for negative totals.
    return Low16(FloorDiv(total / d, 2048));
}

IqPair ExpectedWord(int32_t w, int32_t h, int32_t maxW, const int16_t* plane, const int16_t* cosT,
                    const int16_t* sinT) {
    // When the padded walk does not fit the stride the word is 0, as for w 6 with max_w 7. This
    // must come first, since the pair sums would otherwise reach into the next row or past the
    // end.
    if (PadTo4(w) > maxW) return 0;
    return PackIq(ExpectedEstimate(w, h, maxW, plane, cosT),
                  ExpectedEstimate(w, h, maxW, plane, sinT));
}

// What a single 64-bit accumulator would give: differs from the lane result
// once a lane wraps.
int32_t UnwrappedEstimate(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                          const int16_t* table) {
    const int32_t w4 = PadTo4(w);
    int64_t total = 0;
    for (int32_t r = 0; r < h; ++r) {
        // Same entries and same divisor as ExpectedEstimate, so a difference between the two can
        // only come from a lane that wrapped.
        for (int32_t m = 0; m < w4 / 2; ++m) total += PairSum(plane, table, maxW, r, m);
    }
    return Low16(FloorDiv(total / (static_cast<int64_t>(h) * w4 / 2), 2048));
}

// A scratch of 3M slots plus a guard tail, plane at the start, everything
// else a recognisable pattern.
struct Scratch {
    int32_t h, maxW;
    // Three blocks of M slots and the guard: first the plane, then the cosine products, then the
    // sine products. For the mapped subtraction the last two blocks together hold the map instead.
    std::vector<int16_t> slots;
    // A write behind the third block lands in these slots, where the tests can see it.
    static constexpr size_t kGuard = 37;

    Scratch(int32_t h_, int32_t maxW_, const Plane& plane, uint64_t seed) : h(h_), maxW(maxW_) {
        const size_t m = M();
        slots.resize(3 * m + kGuard);
        TestRng rng(seed);
        // The fill depends on the seed alone, so a failure repeats. It runs over the plane area
        // too, which the next loop then overwrites.
        for (auto& s : slots) s = static_cast<int16_t>(rng.Range(-32768, 32767));
        for (size_t x = 0; x < m; ++x) slots[x] = plane[x];
    }
    size_t M() const { return static_cast<size_t>(h) * maxW; }
    int16_t* data() { return slots.data(); }
    int32_t CosProduct(int32_t r, int32_t m) const {
        // A product takes two 16-bit slots, so entry m starts at slot 2m of its row. M can be odd,
        // which leaves the value without 4-byte alignment; that is why it is read through LoadU32
        // and not through a cast pointer.
        return LoadU32(&slots[M() + r * maxW + 2 * m]);
    }
    int32_t SinProduct(int32_t r, int32_t m) const {
        // Same layout as the cosine products, one block of M slots further on.
        return LoadU32(&slots[2 * M() + r * maxW + 2 * m]);
    }
    // Stores i and q next to each other, two slots per pixel, so a map row is twice as long as a
    // plane row. With M 15 and max_w 5, row 1, column 2 is pixel 7 and lands on slots 29 and 30.
    void SetMap(int32_t r, int32_t x, int16_t i, int16_t q) {
        const size_t at = M() + 2 * (static_cast<size_t>(r) * maxW + x);
        slots[at] = i;
        slots[at + 1] = q;
    }
};

// ---------------------------------------------------------------------------
// Whole-frame estimate.

struct EstimateCase {
    const char* name;
    int32_t w, h, maxW;
    Plane plane, cosT, sinT;
    // i sits in the low 16 bits and q in the high ones: 65535 is i = -1 with q = 0, and 4294901760
    // is i = 0 with q = -1.
    IqPair word;
};

class EstimateTest : public ::testing::TestWithParam<EstimateCase> {};

// Three sources must agree: the word written in the case, the formula above, and the two engine
// correlators under each kernel set.
TEST_P(EstimateTest, BothCorrelatorsReturnTheWord) {
    const EstimateCase& c = GetParam();
    // A plane of the wrong size would make the correlators read out of bounds, so the test stops
    // here.
    ASSERT_EQ(c.plane.size(), static_cast<size_t>(c.h) * c.maxW);
    // The case is checked against the formula first, which tells a wrong case from a wrong engine
    // result.
    ASSERT_EQ(ExpectedWord(c.w, c.h, c.maxW, c.plane.data(), c.cosT.data(), c.sinT.data()), c.word)
        << "test formulation disagrees with the case";
    for (const KernelSet& ks : KernelSets()) {
        SCOPED_TRACE(ks.name);
        EXPECT_EQ(
            ks.k->correlateFrame(c.w, c.h, c.maxW, c.plane.data(), c.cosT.data(), c.sinT.data()),
            c.word);
        // The local correlator writes its products behind the plane, so it gets a scratch of its
        // own rather than the constant case data.
        Scratch s(c.h, c.maxW, c.plane, 7);
        EXPECT_EQ(CorrelateLocal(c.w, c.h, c.maxW, s.data(), c.cosT.data(), c.sinT.data()), c.word);
    }
}

// One row without spare columns and with a zero sine, so q is always 0. The width has to be a
// multiple of four, otherwise the padded walk would exceed the stride and the word would be 0.
EstimateCase Flat(const char* name, int32_t w, int16_t value, int16_t cosValue, IqPair word) {
    return {name, w, 1, w, Filled(w, value), Filled(w, cosValue), Filled(w, 0), word};
}

// In PaddedColumnsCountInDivisor five columns give 5 * 100 * 2048 = 1024000. The divisor is 8 / 2
// = 4, so the mean is 256000 and the estimate 125. The wrapping cases follow from twice the plane
// value: 2 * 20000 = 40000 becomes -25536, and 2 * 16384 = 32768 becomes -32768.
INSTANTIATE_TEST_SUITE_P(
    Cases, EstimateTest,
    ::testing::Values(
        EstimateCase{"FlatPlaneZeroFrequency",
                     4,
                     1,
                     4,
                     {100, 100, 100, 100},
                     Filled(4, 2048),
                     Filled(4, 0),
                     200},
        EstimateCase{
            "QuotientBelowOneStep", 4, 1, 4, {1, 0, 0, 0}, Filled(4, 2048), Filled(4, 0), 0},
        EstimateCase{"MinusOneStep", 4, 1, 4, {-1, 0, 0, 0}, Filled(4, 2048), Filled(4, 0), 65535},
        EstimateCase{"MinusOneStepOnSine",
                     4,
                     1,
                     4,
                     {-1, 0, 0, 0},
                     Filled(4, 0),
                     Filled(4, 2048),
                     4294901760u},
        // -4097 / 2 truncates to -2048 before the shift (flooring first would give -2).
        EstimateCase{
            "TotalMinus4097", 4, 1, 4, {-2, 1, 0, 0}, {2048, -1, 0, 0}, Filled(4, 0), 65535},
        EstimateCase{"TotalPlus4097", 4, 1, 4, {2, -1, 0, 0}, {2048, -1, 0, 0}, Filled(4, 0), 1},
        // D counts all eight columns of the walk.
        EstimateCase{"PaddedColumnsCountInDivisor",
                     5,
                     1,
                     8,
                     Filled(8, 100),
                     {2048, 2048, 2048, 2048, 2048, 0, 0, 0},
                     Filled(8, 0),
                     125},
        EstimateCase{"PaddedWidthBeyondStride", 6, 1, 7, Filled(7, 1000), Filled(7, 2048),
                     Filled(7, 2048), 0},
        EstimateCase{"PaddedWidthBeyondStrideTwoRows", 6, 2, 7, Filled(14, -300), Filled(14, 2048),
                     Filled(14, 0), 0},
        Flat("BrightRow508NoWrap", 508, 4096, 2048, 8192),
        Flat("BrightRow512LanesWrap", 512, 4096, 2048, PackIq(-8192, 0)),
        Flat("EstimateWrapsTo16Bits", 4, 20000, 2048, PackIq(-25536, 0)),
        Flat("Estimate32768Wraps", 4, 16384, 2048, PackIq(-32768, 0)),
        // Both halves at once, on a quarter-pi carrier: i = 3, q = -2 plus DC.
        EstimateCase{"QuarterTurnCarrier",
                     4,
                     2,
                     4,
                     {53, 48, 47, 52, 48, 47, 52, 53},
                     {2048, 0, -2048, 0, 0, -2048, 0, 2048},
                     {0, 2048, 0, -2048, 2048, 0, -2048, 0},
                     PackIq(3, -2)}),
    [](const auto& info) { return std::string(info.param.name); });

// Each pair sum is 2 * 4096 * 2048 = 2^24, and 512 columns put 128 of them into a lane. That makes
// 2^31, which turns into -2^31 and flips the estimate from 8192 to -8192. At 508 columns a lane
// holds at most 127 of them and still fits.
TEST(EstimateWrap, BrightRow512DiffersFromUnwrappedSum) {
    const Plane p = Filled(512, 4096), c = Filled(512, 2048);
    EXPECT_EQ(UnwrappedEstimate(512, 1, 512, p.data(), c.data()), 8192);
    EXPECT_EQ(ExpectedEstimate(512, 1, 512, p.data(), c.data()), -8192);
}

// ---------------------------------------------------------------------------
// Product layout of the local correlation.

struct Product {
    // Index into the whole scratch, so the offset of the product block is already included.
    size_t slot;
    // The signed 32-bit value held in this slot and the next one.
    int32_t value;
};

struct LayoutCase {
    const char* name;
    int32_t w, h, maxW;
    Plane plane, cosT, sinT;
    IqPair word;
    std::vector<Product> products;  // every slot pair written; all other slots keep their values
};

class LocalLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Pins the exact places of the products, because code that reads the scratch afterwards depends on
// them. The slots not listed in the case must keep their old contents.
TEST_P(LocalLayoutTest, ProductsAtTheirSlotsAndNothingElseWritten) {
    const LayoutCase& c = GetParam();
    for (const KernelSet& ks : KernelSets()) {
        SCOPED_TRACE(ks.name);
        Scratch s(c.h, c.maxW, c.plane, 99);
        // Taken after the plane is in place, so the comparison covers plane, spare columns and
        // guard alike.
        const std::vector<int16_t> before = s.slots;
        EXPECT_EQ(CorrelateLocal(c.w, c.h, c.maxW, s.data(), c.cosT.data(), c.sinT.data()), c.word);
        std::vector<bool> written(before.size(), false);
        for (const Product& p : c.products) {
            EXPECT_EQ(LoadU32(&s.slots[p.slot]), p.value) << "slot " << p.slot;
            // A product covers two slots, and both must be left out of the unchanged check below.
            written[p.slot] = written[p.slot + 1] = true;
        }
        for (size_t n = 0; n < before.size(); ++n) {
            if (!written[n]) {
                EXPECT_EQ(s.slots[n], before[n]) << "slot " << n << " was written";
            }
        }
    }
}

// OneGroup has M = 4. The cosine products start at slot 4 with 1 * 2048 and 3 * -2048 = -6144, the
// sine products at slot 8 with 2 * 2048 and 4 * 2048. The sums -4096 and 12288, divided by 2 and
// then by 2048, give i = -1 and q = 3, packed as 3 * 65536 + 65535 = 262143.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalLayoutTest,
    ::testing::Values(LayoutCase{"OneGroup",
                                 4,
                                 1,
                                 4,
                                 {1, 2, 3, 4},
                                 {2048, 0, -2048, 0},
                                 {0, 2048, 0, 2048},
                                 262143,
                                 {{4, 2048}, {6, -6144}, {8, 4096}, {10, 8192}}},
                      // M = 18: the products start right behind the plane, not on a multiple of 4;
                      // the product rows keep the plane's stride and leave slots 4 and 5 alone.
                      LayoutCase{"StrideSixThreeRows",
                                 4,
                                 3,
                                 6,
                                 {1, 2, 3, 4, 9, -9, 5, 6, 7, 8, 9, -9, -1, -2, -3, -4, 9, -9},
                                 Rows(3, 6, {2048, 2048, 2048, 2048}),
                                 Rows(3, 6, {0, 2048, 0, -2048}),
                                 PackIq(4, -1),
                                 {{18, 6144},
                                  {20, 14336},
                                  {24, 22528},
                                  {26, 30720},
                                  {30, -6144},
                                  {32, -14336},
                                  {36, 4096},
                                  {38, -8192},
                                  {42, 12288},
                                  {44, -16384},
                                  {48, -4096},
                                  {50, 8192}}},
                      // M = 15 is odd: every product starts on an odd slot.
                      LayoutCase{"OddStrideOddHeight",
                                 3,
                                 3,
                                 5,
                                 {10, 20, 30, 7, 7, -10, -20, -30, 7, 7, 100, 2, 3, 7, 7},
                                 Rows(3, 5, {2048, -2048, 1024}),
                                 Rows(3, 5, {1, 2, 3}),
                                 PackIq(16, 0),
                                 {{15, 2048 * 10 - 2048 * 20},
                                  {17, 1024 * 30},
                                  {20, -2048 * 10 + 2048 * 20},
                                  {22, -1024 * 30},
                                  {25, 204800 - 4096},
                                  {27, 3072},
                                  {30, 50},
                                  {32, 90},
                                  {35, -50},
                                  {37, -90},
                                  {40, 104},
                                  {42, 9}}},
                      LayoutCase{"PaddedWidthBeyondStride",
                                 6,
                                 2,
                                 7,
                                 Filled(14, 500),
                                 Filled(14, 2048),
                                 Filled(14, 2048),
                                 0,
                                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Seeded random planes and tables over geometries with odd strides, odd
// heights, W4 == max_w and rows long enough for the lanes to wrap.
struct RandomGeometry {
    const char* name;
    int32_t w, h, maxW;
    bool bright;  // flat bright plane under a carrier constant along each row
};

class LocalMatchesFrameTest : public ::testing::TestWithParam<RandomGeometry> {};

// Compares the frame correlator with the formula, the local one with the frame correlator, and
// then each product with its pair sum. A fault in the summing can thus be told from a fault in the
// layout.
TEST_P(LocalMatchesFrameTest, SameWordAndEveryProductInPlace) {
    const RandomGeometry& g = GetParam();
    const size_t m = static_cast<size_t>(g.h) * g.maxW;
    const int32_t w4 = PadTo4(g.w);
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TestRng rng(seed * 1000 + static_cast<uint64_t>(g.w));
        Plane plane(m), cosT(m, 0), sinT(m, 0);
        if (g.bright) {
            // A horizontal frequency of 0 gives one table value per row. The pair sums of a row
            // then share a sign and pile up instead of cancelling, which is what brings a lane to
            // its limit. The seed changes the vertical frequency from 1500 to 6000.
            BuildCarrierTablesReference(0, 1500 * static_cast<int32_t>(seed), g.w, g.h, g.maxW,
                                        cosT.data(), sinT.data());
            for (auto& p : plane) p = static_cast<int16_t>(rng.Range(3800, 4096));
        } else {
            // Full-range samples change sign often, so this branch mostly exercises the layout and
            // the rounding.
            for (auto& p : plane) p = static_cast<int16_t>(rng.Range(-32768, 32767));
            for (int32_t r = 0; r < g.h; ++r) {
                for (int32_t j = 0; j < g.w; ++j) {
                    // Columns from w on keep their initial zero, as in tables built by the engine.
                    cosT[r * g.maxW + j] = static_cast<int16_t>(rng.Range(-2048, 2048));
                    sinT[r * g.maxW + j] = static_cast<int16_t>(rng.Range(-2048, 2048));
                }
            }
        }
        const IqPair want = ExpectedWord(g.w, g.h, g.maxW, plane.data(), cosT.data(), sinT.data());
        for (const KernelSet& ks : KernelSets()) {
            SCOPED_TRACE(ks.name);
            // A new scratch per kernel set: products left over from the previous set would hide a
            // write that is missing in this one.
            Scratch s(g.h, g.maxW, plane, seed);
            const std::vector<int16_t> before = s.slots;
            const IqPair frameWord =
                ks.k->correlateFrame(g.w, g.h, g.maxW, plane.data(), cosT.data(), sinT.data());
            const IqPair localWord =
                CorrelateLocal(g.w, g.h, g.maxW, s.data(), cosT.data(), sinT.data());
            EXPECT_EQ(frameWord, want);
            EXPECT_EQ(localWord, frameWord);
            for (size_t x = 0; x < m; ++x) ASSERT_EQ(s.slots[x], before[x]) << "plane slot " << x;
            for (int32_t r = 0; r < g.h; ++r) {
                // The w4 / 2 entries take up w4 slots of the row, padded columns included.
                for (int32_t e = 0; e < w4 / 2; ++e) {
                    ASSERT_EQ(s.CosProduct(r, e), PairSum(plane.data(), cosT.data(), g.maxW, r, e))
                        << "row " << r << " entry " << e;
                    ASSERT_EQ(s.SinProduct(r, e), PairSum(plane.data(), sinT.data(), g.maxW, r, e))
                        << "row " << r << " entry " << e;
                }
                // Slots from w4 to the end of the row belong to no product and must be skipped.
                // With w 9 and max_w 13 the walk covers 12 slots, which leaves slot 12 alone.
                for (int32_t k = w4; k < g.maxW; ++k) {
                    const size_t cs = m + static_cast<size_t>(r) * g.maxW + k;
                    ASSERT_EQ(s.slots[cs], before[cs])
                        << "slot " << k << " of cos product row " << r;
                    // The sine block lies M slots behind the cosine block, so the same position is
                    // checked in both.
                    ASSERT_EQ(s.slots[cs + m], before[cs + m])
                        << "slot " << k << " of sin product row " << r;
                }
            }
            for (size_t x = 3 * m; x < s.slots.size(); ++x)
                ASSERT_EQ(s.slots[x], before[x]) << "guard " << x;
        }
    }
}

// PaddedEqualsStride fills its rows exactly, 10 padded to 12. Widths 13 and 637 pad to 16 and 640,
// one below their strides, so a walk that goes one group too far would overwrite the next row.
INSTANTIATE_TEST_SUITE_P(Geometries, LocalMatchesFrameTest,
                         ::testing::Values(RandomGeometry{"Tiny", 4, 1, 4, false},
                                           RandomGeometry{"OddStrideOddHeight", 9, 7, 13, false},
                                           RandomGeometry{"PaddedEqualsStride", 10, 5, 12, false},
                                           RandomGeometry{"OddStridePaddedEqualsStrideMinusOne", 13,
                                                          3, 17, false},
                                           RandomGeometry{"WideRandom", 700, 3, 701, false},
                                           RandomGeometry{"Bright512", 512, 6, 512, true},
                                           RandomGeometry{"Bright640OddStride", 637, 5, 641, true},
                                           RandomGeometry{"Bright1024", 1024, 4, 1030, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalMatchesFrame, BrightGeometriesReallyWrap) {
    // The bright cases above are only worth running if some lane wraps there.
    const int32_t w = 512, h = 6, maxW = 512;
    // Row 0 has phase 0, so its cosine is 2048 throughout, and with a plane of 4096 over 512
    // columns both of its lanes reach 2^31 and wrap. That one row is enough to move the estimate.
    Plane plane(static_cast<size_t>(h) * maxW, 4096), cosT(plane.size()), sinT(plane.size());
    BuildCarrierTablesReference(0, 1500, w, h, maxW, cosT.data(), sinT.data());
    EXPECT_NE(ExpectedEstimate(w, h, maxW, plane.data(), cosT.data()),
              UnwrappedEstimate(w, h, maxW, plane.data(), cosT.data()));
}

// ---------------------------------------------------------------------------
// Whole-frame subtraction.

struct CarrierSubtractCase {
    const char* name;
    int32_t w, h, maxW;
    // Kept as 32-bit numbers and packed by PackIq in the test, so that the limit -32768 can be
    // written directly.
    int32_t i, q;
    // The result spans the full stride, which makes it also state what happens to the columns
    // beyond the visible width.
    Plane plane, cosT, sinT, result;
};

class SubtractCarrierTest : public ::testing::TestWithParam<CarrierSubtractCase> {};

// The subtraction works in place, so each kernel set gets its own copy of the plane.
TEST_P(SubtractCarrierTest, PlaneBecomesResult) {
    const CarrierSubtractCase& c = GetParam();
    for (const KernelSet& ks : KernelSets()) {
        SCOPED_TRACE(ks.name);
        Plane p = c.plane;
        // The extra entries lie behind the last row and must still hold the pattern afterwards.
        p.resize(c.plane.size() + 11, 0x1234);  // guard behind the last row
        SubtractCarrier(c.w, c.h, c.maxW, PackIq(c.i, c.q), p.data(), c.cosT.data(), c.sinT.data());
        for (size_t x = 0; x < c.result.size(); ++x) EXPECT_EQ(p[x], c.result[x]) << "entry " << x;
        for (size_t x = c.result.size(); x < p.size(); ++x)
            EXPECT_EQ(p[x], 0x1234) << "guard " << x;
    }
}

// The pair is negated first, then multiplied, divided by 2048 rounding down, and added with
// saturation. In RoundsUpOnCosine 2047 * -1 / 2048 rounds to -1, so 10 becomes 9. Negating -32768
// in 16 bits gives -32768 again, which is why MinusLimitStaysNegated ends at -32768, while -32767
// ends at 32767.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubtractCarrierTest,
    ::testing::Values(
        CarrierSubtractCase{"FlatFit", 4, 1, 4, 200, 0, Filled(4, 100), Filled(4, 2048),
                            Filled(4, 0), Filled(4, -100)},
        CarrierSubtractCase{"MinusLimitStaysNegated", 4, 1, 4, -32768, 0, Filled(4, 0),
                            Filled(4, 2048), Filled(4, 0), Filled(4, -32768)},
        CarrierSubtractCase{"MinusLimitPlusOne", 4, 1, 4, -32767, 0, Filled(4, 0), Filled(4, 2048),
                            Filled(4, 0), Filled(4, 32767)},
        CarrierSubtractCase{"SaturatesBothEnds",
                            4,
                            1,
                            4,
                            -100,
                            0,
                            {32767, -32768, 32767, -32768},
                            {2048, 2048, -2048, -2048},
                            Filled(4, 0),
                            {32767, -32668, 32667, -32768}},
        CarrierSubtractCase{"RoundsUpOnCosine", 4, 1, 4, 1, 0, Filled(4, 10), Filled(4, 2047),
                            Filled(4, 0), Filled(4, 9)},
        CarrierSubtractCase{"RoundsUpOnSine", 4, 1, 4, 0, 1, Filled(4, 10), Filled(4, 0),
                            Filled(4, 2047), Filled(4, 9)},
        // (1448*3 - 1448*5) / 2048 = -1.41 rounds up to -1: the plane gains 1.
        CarrierSubtractCase{"BothHalves", 4, 1, 4, 3, -5, Filled(4, 10), Filled(4, 1448),
                            Filled(4, 1448), Filled(4, 11)},
        CarrierSubtractCase{"PaddedWidthBeyondStride", 6, 2, 7, 50, 50, Filled(14, 7),
                            Filled(14, 2048), Filled(14, 2048), Filled(14, 7)},
        // Columns 5..7 (w to W4 - 1) hold scratch; the tables are 0 there.
        CarrierSubtractCase{"PaddedColumnsKeepTheirValues",
                            5,
                            2,
                            8,
                            100,
                            0,
                            {0, 0, 0, 0, 0, 777, -5, 32767, 0, 0, 0, 0, 0, -32768, 1, 2},
                            Rows(2, 8, {2048, 2048, 2048, 2048, 2048}),
                            Filled(16, 0),
                            {-100, -100, -100, -100, -100, 777, -5, 32767, -100, -100, -100, -100,
                             -100, -32768, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Per-pixel subtraction through the iqMap.

struct MappedSubtractCase {
    const char* name;
    int32_t w, h, maxW;
    Plane plane, cosT, sinT;
    std::vector<std::pair<int16_t, int16_t>> map;  // (i, q) per pixel, h x maxW
    Plane result;
};

class SubtractMappedTest : public ::testing::TestWithParam<MappedSubtractCase> {};

// The map shares the scratch with the plane that is being changed, so the test checks both the new
// plane and that the map behind it stays as it was.
TEST_P(SubtractMappedTest, PlaneBecomesResultAndMapStays) {
    const MappedSubtractCase& c = GetParam();
    for (const KernelSet& ks : KernelSets()) {
        SCOPED_TRACE(ks.name);
        Scratch s(c.h, c.maxW, c.plane, 5);
        for (int32_t r = 0; r < c.h; ++r) {
            // The map is filled over the full stride, so the spare columns hold known entries as
            // well.
            for (int32_t x = 0; x < c.maxW; ++x) {
                const auto& e = c.map[r * c.maxW + x];
                s.SetMap(r, x, e.first, e.second);
            }
        }
        // Taken after the map is written; an earlier copy would report the map itself as a change.
        const std::vector<int16_t> before = s.slots;
        SubtractMapped(c.w, c.h, c.maxW, s.data(), c.cosT.data(), c.sinT.data());
        for (size_t x = 0; x < c.result.size(); ++x)
            EXPECT_EQ(s.slots[x], c.result[x]) << "entry " << x;
        // Starts right behind the plane and runs through the guard.
        for (size_t x = s.M(); x < s.slots.size(); ++x)
            EXPECT_EQ(s.slots[x], before[x]) << "slot " << x;
    }
}

// The length follows from i, so q must have at least as many entries.
std::vector<std::pair<int16_t, int16_t>> MapOf(std::vector<int16_t> i, std::vector<int16_t> q) {
    std::vector<std::pair<int16_t, int16_t>> m;
    for (size_t x = 0; x < i.size(); ++x) m.emplace_back(i[x], q[x]);
    return m;
}
std::vector<std::pair<int16_t, int16_t>> UniformMap(size_t n, int16_t i, int16_t q) {
    return std::vector<std::pair<int16_t, int16_t>>(n, {i, q});
}
// Numbers the pixels from 1 through i, so a result shows which map entry was used. With max_w 8,
// row 1 begins with i = 9.
std::vector<std::pair<int16_t, int16_t>> PositionMap(int32_t h, int32_t maxW) {
    std::vector<std::pair<int16_t, int16_t>> m;
    for (int32_t x = 0; x < h * maxW; ++x) m.emplace_back(static_cast<int16_t>(1 + x), 0);
    return m;
}

// Here the map values are not negated: the product is rounded down and then subtracted. In
// RoundsDown 2047 / 2048 becomes 0 and 10 stays 10, where SubtractCarrier gives 9 for the same
// numbers. For the same reason -32768 acts as itself, and 0 + 32768 saturates to 32767.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubtractMappedTest,
    ::testing::Values(
        MappedSubtractCase{"OwnEntryPerPixelCosine",
                           4,
                           1,
                           4,
                           Filled(4, 100),
                           Filled(4, 2048),
                           Filled(4, 0),
                           MapOf({10, 20, 30, 40}, {0, 0, 0, 0}),
                           {90, 80, 70, 60}},
        MappedSubtractCase{"OwnEntryPerPixelSine",
                           4,
                           1,
                           4,
                           Filled(4, 100),
                           Filled(4, 0),
                           Filled(4, 2048),
                           MapOf({0, 0, 0, 0}, {1, 2, 3, 4}),
                           {99, 98, 97, 96}},
        // Map i = 1 + r*max_w + k; columns 5..7 have zero tables and keep their scratch.
        MappedSubtractCase{"MapEntryFollowsPosition",
                           5,
                           2,
                           8,
                           {0, 0, 0, 0, 0, 321, -7, 4, 0, 0, 0, 0, 0, 0, 0, 0},
                           Rows(2, 8, {2048, 2048, 2048, 2048, 2048}),
                           Filled(16, 0),
                           PositionMap(2, 8),
                           {-1, -2, -3, -4, -5, 321, -7, 4, -9, -10, -11, -12, -13, 0, 0, 0}},
        // M = 15 is odd: the map entries start on odd slots.
        MappedSubtractCase{"OddStrideOddHeight",
                           3,
                           3,
                           5,
                           Filled(15, 0),
                           Rows(3, 5, {2048, 2048, 2048}),
                           Rows(3, 5, {2048, 0, -2048}),
                           PositionMap(3, 5),
                           {-1, -2, -3, 0, 0, -6, -7, -8, 0, 0, -11, -12, -13, 0, 0}},
        MappedSubtractCase{"MinusLimitEntersUnchanged", 4, 1, 4, Filled(4, 0), Filled(4, 2048),
                           Filled(4, 0), UniformMap(4, -32768, 0), Filled(4, 32767)},
        MappedSubtractCase{"SaturatesLow", 4, 1, 4, Filled(4, -32768), Filled(4, 2048),
                           Filled(4, 0), UniformMap(4, 100, 0), Filled(4, -32768)},
        MappedSubtractCase{"SaturatesHigh", 4, 1, 4, Filled(4, 32767), Filled(4, 2048),
                           Filled(4, 0), UniformMap(4, -100, 0), Filled(4, 32767)},
        MappedSubtractCase{"RoundsDown", 4, 1, 4, Filled(4, 10), Filled(4, 2047), Filled(4, 0),
                           UniformMap(4, 1, 0), Filled(4, 10)},
        // (1448*3 - 1448*5) / 2048 = -1.41 rounds down to -2: the plane gains 2.
        MappedSubtractCase{"BothHalves", 4, 1, 4, Filled(4, 10), Filled(4, 1448), Filled(4, 1448),
                           UniformMap(4, 3, -5), Filled(4, 12)},
        MappedSubtractCase{"PaddedWidthBeyondStride", 6, 2, 7, Filled(14, 9), Filled(14, 2048),
                           Filled(14, 2048), UniformMap(14, 300, 300), Filled(14, 9)}),
    [](const auto& info) { return std::string(info.param.name); });

// Both subtractions on random data against the formulas written out per pixel.
struct SubtractGeometry {
    int32_t w, h, maxW;
};

class SubtractRandomTest : public ::testing::TestWithParam<SubtractGeometry> {};

// Runs both subtractions on the same plane and tables, with the expected value computed for each
// entry from the formula. The two differ in where the negation happens and so in how they round.
TEST_P(SubtractRandomTest, MatchPerPixelFormulas) {
    const SubtractGeometry g = GetParam();
    const size_t m = static_cast<size_t>(g.h) * g.maxW;
    const int32_t w4 = PadTo4(g.w);
    TestRng rng(static_cast<uint64_t>(g.w * 31 + g.h * 17 + g.maxW));
    Plane plane(m), cosT(m, 0), sinT(m, 0);
    for (auto& p : plane) p = static_cast<int16_t>(rng.Range(-32768, 32767));
    for (int32_t r = 0; r < g.h; ++r) {
        for (int32_t j = 0; j < g.w; ++j) {
            // The tables stay zero from w on, so the padded columns are walked but keep their
            // values.
            cosT[r * g.maxW + j] = static_cast<int16_t>(rng.Range(-2048, 2048));
            sinT[r * g.maxW + j] = static_cast<int16_t>(rng.Range(-2048, 2048));
        }
    }
    // The first four pairs bring in -32768, whose negation wraps, on either half and on both. The
    // random pair is drawn once here, so the kernel sets share it.
    const int32_t pairs[][2] = {{-32768, 0},
                                {0, -32768},
                                {-32768, -32768},
                                {32767, -32768},
                                {rng.Range(-32768, 32767), rng.Range(-32768, 32767)},
                                {5, -3}};
    for (const KernelSet& ks : KernelSets()) {
        SCOPED_TRACE(ks.name);
        for (const auto& pr : pairs) {
            SCOPED_TRACE("i " + std::to_string(pr[0]) + " q " + std::to_string(pr[1]));
            // The subtraction changes its plane, so each pair starts from the original again.
            Plane p = plane;
            SubtractCarrier(g.w, g.h, g.maxW, PackIq(pr[0], pr[1]), p.data(), cosT.data(),
                            sinT.data());
            // Repeats the 16-bit negation: -(-32768) is 32768, which wraps back to -32768.
            const int64_t ni = Low16(-int64_t{pr[0]}), nq = Low16(-int64_t{pr[1]});
            for (size_t x = 0; x < m; ++x) {
                // The term is clamped before it is added. With both halves at -32768 and both
                // table values at 2048 it would be -65536, and -32768 is used instead.
                const int64_t e = Clamp16(FloorDiv(cosT[x] * ni + sinT[x] * nq, 2048));
                // Two saturations in a row: the term above, then the sum. Columns from w4 on are
                // not part of the walk and keep the plane value.
                const int32_t want =
                    static_cast<int32_t>(x % g.maxW) < w4 ? Clamp16(plane[x] + e) : plane[x];
                ASSERT_EQ(p[x], want) << "entry " << x;
            }
        }
        Scratch s(g.h, g.maxW, plane, 3);
        for (int32_t r = 0; r < g.h; ++r) {
            for (int32_t x = 0; x < g.maxW; ++x) {
                // The generator runs on from set to set, so each kernel set is tested with a
                // different map.
                s.SetMap(r, x, static_cast<int16_t>(rng.Range(-32768, 32767)),
                         static_cast<int16_t>(rng.Range(-32768, 32767)));
            }
        }
        const std::vector<int16_t> before = s.slots;
        SubtractMapped(g.w, g.h, g.maxW, s.data(), cosT.data(), sinT.data());
        for (size_t x = 0; x < m; ++x) {
            // Read from the copy taken before the call, with i and q of pixel x in two
            // neighbouring slots behind the plane.
            const int64_t i = before[m + 2 * x], q = before[m + 2 * x + 1];
            const int64_t e = Clamp16(FloorDiv(cosT[x] * i + sinT[x] * q, 2048));
            // The rounded term is subtracted, not negated beforehand; swapping the two would
            // change results that have a fraction.
            const int32_t want =
                static_cast<int32_t>(x % g.maxW) < w4 ? Clamp16(plane[x] - e) : plane[x];
            ASSERT_EQ(s.slots[x], want) << "entry " << x;
        }
        for (size_t x = m; x < s.slots.size(); ++x)
            ASSERT_EQ(s.slots[x], before[x]) << "slot " << x;
    }
}

// The padded width fits the stride in each of these, so the subtraction really runs; the case
// where it does not fit is left to the tables above. 61 pads to 64 and leaves three columns of a
// stride of 67 outside the walk.
INSTANTIATE_TEST_SUITE_P(Geometries, SubtractRandomTest,
                         ::testing::Values(SubtractGeometry{4, 1, 4}, SubtractGeometry{9, 7, 13},
                                           SubtractGeometry{10, 5, 12}, SubtractGeometry{13, 3, 17},
                                           SubtractGeometry{61, 4, 67},
                                           SubtractGeometry{64, 3, 64}));

}  // namespace
