// The mapping between file samples and filter units: invertible for every
// sample value of every bit depth, rounding and clamping of filter results,
// low bits kept above 12 bits, and RGB pictures changed only where the
// filter changed something.
#include <gtest/gtest.h>

#include <set>

#include "cli/media/picture.h"
#include "cli/media/sample_map.h"

namespace {

class EveryDepth : public ::testing::TestWithParam<int32_t> {};

TEST_P(EveryDepth, EverySampleComesBackUnchanged) {
    const int32_t b = GetParam();
    const uint32_t top = (1u << b) - 1;
    for (const bool chroma : {false, true}) {
        std::set<int32_t> units;
        int32_t last = -100000;
        for (uint32_t v = 0; v <= top; ++v) {
            const int32_t u = SampleToUnit(v, b, chroma);
            ASSERT_EQ(UnitToSample(u, v, b, chroma), v)
                << "b=" << b << " v=" << v << " chroma=" << chroma;
            ASSERT_GE(u, last) << "not monotonic at v=" << v;
            last = u;
            units.insert(u);
            if (b <= 12) {
                ASSERT_EQ(UnitToSampleAbsolute(u, b, chroma), v) << "b=" << b << " v=" << v;
            }
        }
        // One to one up to 12 bits; above, the filter sees the top 12 bits.
        EXPECT_EQ(units.size(), b <= 12 ? top + 1 : 4096u);
        // The nominal ranges: luma from 0, colour difference centred on 0.
        EXPECT_EQ(SampleToUnit(0, b, false), 0);
        EXPECT_EQ(SampleToUnit(1u << (b - 1), b, true), 0);
        EXPECT_EQ(SampleToUnit(0, b, true), -2048);
        EXPECT_LE(SampleToUnit(top, b, false), 4095);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, EveryDepth, ::testing::Values(8, 9, 10, 12, 14, 16));

struct ChangeCase {
    int32_t bitDepth;
    bool chroma;
    uint32_t sample;
    int32_t delta;  // units added by the filter
    uint32_t expected;
};

class Changes : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(Changes, FilterResultsRoundToNearestAndClamp) {
    const ChangeCase& c = GetParam();
    const int32_t u = SampleToUnit(c.sample, c.bitDepth, c.chroma);
    EXPECT_EQ(UnitToSample(u + c.delta, c.sample, c.bitDepth, c.chroma), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Changes,
    ::testing::Values(ChangeCase{8, false, 100, 16, 101},  // one 8-bit code is 16 units
                      ChangeCase{8, false, 100, 7, 100},   // below half a code: unchanged
                      ChangeCase{8, false, 100, 8, 101},   // ties round up
                      ChangeCase{8, false, 100, -8, 100},  // ... also downwards: -0.5 rounds to 0
                      ChangeCase{8, false, 100, -9, 99},
                      ChangeCase{8, false, 255, 40, 255},    // clamped at the top
                      ChangeCase{8, false, 1, -100, 0},      // and at the bottom
                      ChangeCase{8, true, 128, -16, 127},    // colour difference around 128
                      ChangeCase{10, false, 1000, 4, 1001},  // 10-bit: 4 units per code
                      ChangeCase{10, false, 1023, 400, 1023}, ChangeCase{12, true, 0, -1, 0},
                      ChangeCase{16, false, 0x1234, 1,
                                 0x1244},  // 16-bit: one unit is 16 codes, low bits kept
                      ChangeCase{16, false, 0xFFF7, 1, 0xFFFF},  // clamped with the low bits
                      ChangeCase{16, true, 0x8005, -2, 0x7FE5},
                      ChangeCase{14, false, 0x3FFF, -1, 0x3FFB}));

TEST(OutOfRangeSamples, PassThroughWhenTheFilterLeavesThemAlone) {
    // A 10-bit sample above 1023 in its 16-bit word.
    const uint32_t v = 2000;
    const int32_t u = SampleToUnit(v, 10, false);
    EXPECT_EQ(UnitToSample(u, v, 10, false), v);
    EXPECT_EQ(UnitToSample(u - 40, v, 10, false), 1023u);  // changed: clamped into range
    // The 16-bit word of a 12-bit plane saturates in the filter's units.
    EXPECT_EQ(SampleToUnit(65535, 12, false), 32767);
    EXPECT_EQ(UnitToSample(32767, 65535, 12, false), 65535u);
}

TEST(PlaneTransfer, UnchangedPlanesKeepTheirBytesAtEveryDepth) {
    for (const int32_t b : {8, 10, 16}) {
        const int32_t w = 7, h = 3;
        const size_t bps = b > 8 ? 2 : 1;
        std::vector<uint8_t> plane(w * h * bps);
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 37 + 11);
        if (b == 10) {
            for (size_t i = 1; i < plane.size(); i += 2) plane[i] &= 3;  // keep 10-bit values
        }
        const std::vector<uint8_t> original = plane;
        std::vector<int16_t> units(8 * h);
        LoadUnits(plane.data(), w, h, b, true, units.data(), 8);
        StoreUnits(plane.data(), w, h, b, true, units.data(), 8);
        EXPECT_TRUE(plane == original) << "bit depth " << b;
    }
}

TEST(RgbPictures, OnlyChangedPixelsMoveAndALumaStepMovesAllThree) {
    for (const int32_t depth : {8, 16}) {
        PngImage image;
        image.width = 5;
        image.height = 2;
        image.channels = 3;
        image.bitDepth = depth;
        for (int i = 0; i < 30; ++i)
            image.samples.push_back(static_cast<uint16_t>((i * 2311 + 97) % (1 << depth)));
        const PngImage original = image;
        PngPicture picture(image);
        std::vector<int16_t> y(10);
        picture.Load(0, y.data(), 5);
        picture.Store(0, y.data(), 5);
        EXPECT_TRUE(image.samples == original.samples)
            << "unchanged luma moved pixels, depth " << depth;
        // A luma change of one 8-bit code on pixel 3 only.
        y[3] = static_cast<int16_t>(y[3] + 16);
        picture.Store(0, y.data(), 5);
        for (int i = 0; i < 30; ++i) {
            const int expect =
                i / 3 == 3
                    ? std::min<int>(original.samples[i] + (depth == 8 ? 1 : 256), (1 << depth) - 1)
                    : original.samples[i];
            EXPECT_EQ(image.samples[i], expect) << "sample " << i << " depth " << depth;
        }
    }
}

TEST(RgbPictures, DisplayConversionInvertsTheForwardMatrix) {
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 51) {
                const uint16_t rgb[3] = {static_cast<uint16_t>(r), static_cast<uint16_t>(g),
                                         static_cast<uint16_t>(b)};
                int32_t yc[3];
                RgbToUnits(rgb, 8, yc);
                uint16_t back[3];
                UnitsToRgb(yc[0], yc[1], yc[2], 8, back);
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(back[i], rgb[i], 1) << r << " " << g << " " << b;
            }
        }
    }
}

}  // namespace

// The analysis reads windows of large planes (and the tracker rows of RGB
// ones): a window holds exactly the samples Load gives there, in every layout.
TEST(PictureWindows, AWindowIsThatPartOfTheWholePlane) {
    struct Layout {
        Chroma chroma;
        int32_t depth;
        bool rgb;
    };
    for (const Layout l : {Layout{Chroma::k420, 8, false}, Layout{Chroma::k422, 10, false},
                           Layout{Chroma::k444, 16, false}, Layout{Chroma::k444, 8, true},
                           Layout{Chroma::k444, 16, true}}) {
        PictureFormat f;
        f.width = 12;
        f.height = 10;
        f.chroma = l.chroma;
        f.bitDepth = l.depth;
        f.rgb = l.rgb;
        std::vector<uint8_t> data(f.FrameBytes());
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(l.depth == 10 && i % 2 ? (i / 2) % 4 : (i * 37 + 11) % 251);
        const Y4mPicture picture(f, data.data());
        for (int32_t ch = 0; ch < 3; ++ch) {
            const int32_t pw = f.PlaneWidth(ch), ph = f.PlaneHeight(ch);
            std::vector<int16_t> whole(static_cast<size_t>(pw) * ph);
            picture.Load(ch, whole.data(), pw);
            const int32_t x = 1, y = 2, w = pw - 3, h = ph - 3;
            std::vector<int16_t> win(static_cast<size_t>(w) * h);
            picture.LoadWindow(ch, x, y, w, h, win.data(), w);
            for (int32_t r = 0; r < h; ++r)
                for (int32_t c = 0; c < w; ++c)
                    ASSERT_EQ(win[r * w + c], whole[(y + r) * pw + x + c])
                        << "channel " << ch << " depth " << l.depth << (l.rgb ? " rgb" : "")
                        << " at " << c << "," << r;
        }
    }
}
