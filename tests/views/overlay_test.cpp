// Period view: the carrier cosine added to one component of the visible frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "analysis/kernel_context.h"
#include "support/fake_host.h"
#include "views/overlay.h"
#include "filter/context.h"

namespace {

// Checks OverlayCarrier by running it on small in-memory frames and comparing the result byte for
// byte with an expected copy. The rule being tested is value += (t + offset) >> shift in 16 bits,
// where the offset is 2048 for channel 0 and 0 otherwise, and the shift is 5 with showFrequency
// set and 2 without. This table of literal cases pins single values, a second test recomputes the
// rule over random frames, and a third covers inputs that must leave the frame alone. The tests
// share no state, so their order is free.
struct AddCase {
    const char* name;
    // Index of the int16_t within PixelYC: 0 is y, 1 is cb, 2 is cr.
    int32_t channel;
    int32_t showFrequency;
    int16_t t;       // pattern entry
    int16_t before;  // the component's value
    int16_t after;
};

class OverlayAdds : public ::testing::TestWithParam<AddCase> {};

// One pixel in a row of three (maxW 3, w 1): the other components and the two
// spare pixels keep their values.
TEST_P(OverlayAdds, OnePixel) {
    const AddCase& c = GetParam();
    std::vector<PixelYC> px(3, PixelYC{111, -222, 333});
    // Points into px, so after the call the failure message below reads the value the overlay
    // produced.
    int16_t* comp = reinterpret_cast<int16_t*>(&px[0]) + c.channel;
    *comp = c.before;
    // Copied only after the start value is stored, so the two rows differ in nothing but the
    // component under test.
    std::vector<PixelYC> want = px;
    reinterpret_cast<int16_t*>(&want[0])[c.channel] = c.after;
    // Entries 1 and 2 belong to the spare pixels and are nonzero, so reading past w would show up
    // as a changed pixel.
    const int16_t pattern[3] = {c.t, 2048, -2048};
    FilterSettings s{};
    s.channel = c.channel;
    s.showPeriod = 1;
    s.showFrequency = c.showFrequency;
    const FrameView f{px.data(), nullptr, 1, 1, 3};
    OverlayCarrier(DefaultKernelContext().filter.views, s, f, pattern);
    EXPECT_EQ(0, std::memcmp(px.data(), want.data(), px.size() * sizeof(PixelYC)))
        << "got " << *comp << ", want " << c.after;
}

// YOffsetWrapsIn16Bits shows that the offset wraps before the shift: 32767 + 2048 = 34815 becomes
// -30721, and -30721 >> 2 is -7681. The CbMinusOne cases tell a flooring shift from a division,
// which would add 0 instead of -1.
INSTANTIATE_TEST_SUITE_P(Cases, OverlayAdds,
                         ::testing::Values(AddCase{"YPeakShift2", 0, 0, 2048, 0, 1024},
                                           AddCase{"YPeakShift5", 0, 1, 2048, 0, 128},
                                           AddCase{"YTroughAddsNothing", 0, 0, -2048, 700, 700},
                                           AddCase{"YTroughAddsNothingShift5", 0, 1, -2048, 700,
                                                   700},
                                           AddCase{"YIsNotClamped", 0, 0, 2048, 4000, 5024},
                                           AddCase{"YShiftedNotDivided", 0, 1, 31, 0, 64},
                                           AddCase{"YSumWrapsIn16Bits", 0, 0, 2048, 32767, -31745},
                                           AddCase{"YOffsetWrapsIn16Bits", 0, 0, 32767, 0, -7681},
                                           AddCase{"CbMinusOneFloors", 1, 0, -1, 10, 9},
                                           AddCase{"CbMinusOneFloorsShift5", 1, 1, -1, 10, 9},
                                           AddCase{"CbTroughShift2", 1, 0, -2048, 0, -512},
                                           AddCase{"CbTroughShift5", 1, 1, -2048, 0, -64},
                                           AddCase{"CbBelowPeakShift2", 1, 0, 2047, 0, 511},
                                           AddCase{"CbBelowPeakShift5", 1, 1, 2047, 0, 63},
                                           AddCase{"CbMinus31Shift5", 1, 1, -31, 5, 4},
                                           AddCase{"CbHasNoOffset", 1, 0, 0, -7, -7},
                                           AddCase{"CbSumWraps", 1, 0, -2048, -32768, 32256},
                                           AddCase{"CrPeakShift2", 2, 0, 2048, -100, 412},
                                           AddCase{"CrTroughShift5", 2, 1, -2048, 0, -64},
                                           AddCase{"CrMinusOneFloors", 2, 1, -1, 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole frame with spare columns: the chosen component of every visible
// pixel gains its own table entry's share; entries and pixels from w on are
// ignored and untouched.
TEST(OverlayFrame, EveryVisiblePixelAndNothingElse) {
    const int32_t w = 5, h = 3, maxW = 8;
    for (int32_t channel = 0; channel < 3; ++channel) {
        for (int32_t freq = 0; freq < 2; ++freq) {
            TestRng rng(static_cast<uint64_t>(channel * 2 + freq + 1));
            std::vector<PixelYC> px(maxW * h);
            for (auto& p : px) {
                // Values span the whole int16_t range so that some sums can wrap.
                p = {static_cast<int16_t>(rng.Range(-32768, 32767)),
                     static_cast<int16_t>(rng.Range(-32768, 32767)),
                     static_cast<int16_t>(rng.Range(-32768, 32767))};
            }
            std::vector<int16_t> table(maxW * h);
            for (auto& t : table) t = static_cast<int16_t>(rng.Range(-2048, 2048));
            std::vector<PixelYC> want = px;
            for (int32_t i = 0; i < h; ++i) {
                for (int32_t j = 0; j < w; ++j) {
                    const int32_t t = table[i * maxW + j] + (channel == 0 ? 2048 : 0);
                    // Floors without shifting a negative number, so the expectation is worked out
                    // independently of a shift. For t = -33 it gives -((33 + 31) / 32) = -2, where
                    // plain -33 / 32 would give -1.
                    const int32_t d = freq != 0 ? (t >= 0 ? t / 32 : -((-t + 31) / 32))
                                                : (t >= 0 ? t / 4 : -((-t + 3) / 4));
                    int16_t& v = reinterpret_cast<int16_t*>(&want[i * maxW + j])[channel];
                    // The sum is formed in 32 bits and reduced modulo 65536 by the unsigned cast:
                    // -32768 - 512 becomes 32256.
                    v = static_cast<int16_t>(static_cast<uint16_t>(v + d));
                }
            }
            // showPeriod stays 0 here, yet the frame is expected to change: OverlayCarrier draws
            // whenever called, and the flag is not its concern.
            FilterSettings s{};
            s.channel = channel;
            s.showFrequency = freq;
            OverlayCarrier(DefaultKernelContext().filter.views, s,
                           FrameView{px.data(), nullptr, w, h, maxW}, table.data());
            EXPECT_EQ(0, std::memcmp(px.data(), want.data(), px.size() * sizeof(PixelYC)))
                << "channel " << channel << " showFrequency " << freq;
        }
    }
}

TEST(OverlayFrame, NothingWithoutTableOrArea) {
    std::vector<PixelYC> px(4 * 2, PixelYC{1, 2, 3});
    const std::vector<PixelYC> before = px;
    // With channel 0 and shift 2 each entry would add (2048 + 2048) >> 2 = 1024 to y, so a single
    // stray write breaks the comparison.
    std::vector<int16_t> table(4 * 2, 2048);
    FilterSettings s{};
    // Each case takes away just one thing, the table, the width or the height, so each early exit
    // is tested separately.
    const struct {
        int32_t w, h;
        const int16_t* table;
    } cases[] = {{4, 2, nullptr}, {0, 2, table.data()}, {4, 0, table.data()}};
    for (const auto& c : cases) {
        OverlayCarrier(DefaultKernelContext().filter.views, s, FrameView{px.data(), nullptr, c.w, c.h, 4},
                       c.table);
        EXPECT_EQ(0, std::memcmp(px.data(), before.data(), px.size() * sizeof(PixelYC)))
            << "w " << c.w << " h " << c.h;
    }
}

}  // namespace
