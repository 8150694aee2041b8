// Carrier tables and work buffers.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/kernel_context.h"
#include "common/alloc.h"
#include "engine/buffers.h"
#include "filter/context.h"

namespace {

// The settings fields come first, then the geometry, then the row to inspect. The expected lists
// may be shorter than the row, since the test compares as many entries as they hold.
struct TableCase {
    const char* name;
    int32_t hCoarse, hFine, vCoarse, vFine;
    int32_t w, h, maxW;
    int32_t row;
    std::vector<int16_t> cosRow;  // leading entries of that row
    std::vector<int16_t> sinRow;
};

class CarrierTableTest : public ::testing::TestWithParam<TableCase> {};

// Compares with literal values instead of a reference build, so an error shared by both builders
// would still show.
TEST_P(CarrierTableTest, RowsBeginAsExpected) {
    const TableCase& c = GetParam();
    EngineState st;
    ASSERT_EQ(EnsureBuffers(st, c.h, c.maxW), 1);
    // Fields outside the frequencies stay zero.
    FilterSettings s{};
    s.hCoarse = c.hCoarse;
    s.hFine = c.hFine;
    s.vCoarse = c.vCoarse;
    s.vFine = c.vFine;
    ASSERT_EQ(UpdateCarrierTables(DefaultKernelContext().filter.engine, st, s, c.w, c.h, c.maxW), 0);
    // Rows are maxW entries apart, not w: in "HalfPiBothRow1" row 1 starts at entry 6 although w
    // is 4.
    const int16_t* cr = st.buffers.cosTable + c.row * c.maxW;
    const int16_t* sr = st.buffers.sinTable + c.row * c.maxW;
    for (size_t j = 0; j < c.cosRow.size(); ++j) EXPECT_EQ(cr[j], c.cosRow[j]) << "cos col " << j;
    for (size_t j = 0; j < c.sinRow.size(); ++j) EXPECT_EQ(sr[j], c.sinRow[j]) << "sin col " << j;
    // Padding from w up to the stride must be zero in all rows, not just the inspected one. With w
    // equal to maxW there is nothing to check.
    for (int32_t r = 0; r < c.h; ++r) {
        for (int32_t j = c.w; j < c.maxW; ++j) {
            EXPECT_EQ(st.buffers.cosTable[r * c.maxW + j], 0);
            EXPECT_EQ(st.buffers.sinTable[r * c.maxW + j], 0);
        }
    }
    ReleaseWorkBuffers(st);
}

// Entries are cosine and sine scaled by 2048, and a coarse value of 64 is an eighth of a turn per
// step, so column 1 gives 1448. Both directions add up: with 128 each, row 1, column 1 is at half
// a turn, giving -2048 and 0. For coarse -1 and fine 5 the frequency is -256 + 5 = -251, hence the
// negative sines.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarrierTableTest,
    ::testing::Values(
        TableCase{"QuarterPiHorizontal",
                  64,
                  0,
                  0,
                  0,
                  8,
                  2,
                  8,
                  1,
                  {2048, 1448, 0, -1448, -2048, -1448, 0, 1448},
                  {0, 1448, 2048, 1448, 0, -1448, -2048, -1448}},
        TableCase{"VerticalRow0", 0, 0, 64, 0, 3, 3, 3, 0, {2048, 2048, 2048}, {0, 0, 0}},
        TableCase{"VerticalRow1", 0, 0, 64, 0, 3, 3, 3, 1, {1448, 1448, 1448}, {1448, 1448, 1448}},
        TableCase{"VerticalRow2", 0, 0, 64, 0, 3, 3, 3, 2, {0, 0, 0}, {2048, 2048, 2048}},
        TableCase{
            "HalfPiBothRow0", 128, 0, 128, 0, 4, 2, 6, 0, {2048, 0, -2048, 0}, {0, 2048, 0, -2048}},
        TableCase{
            "HalfPiBothRow1", 128, 0, 128, 0, 4, 2, 6, 1, {0, -2048, 0, 2048}, {2048, 0, -2048, 0}},
        TableCase{"NegativeCoarseCountsInFull",
                  -1,
                  5,
                  0,
                  0,
                  4,
                  1,
                  4,
                  0,
                  {2048, 2048, 2047, 2047},
                  {0, -25, -49, -74}},
        TableCase{"ZeroFrequency",
                  0,
                  0,
                  0,
                  0,
                  5,
                  2,
                  9,
                  1,
                  {2048, 2048, 2048, 2048, 2048},
                  {0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
