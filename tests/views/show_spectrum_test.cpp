// Frequency view: markers, brightness, phase colours, quadrants, failure paths,
// and both views reached through FilterFrame.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/kernel_context.h"
#include "common/alloc.h"
#include "engine/buffers.h"
#include "filter/filter_frame.h"
#include "support/fake_host.h"
#include "views/fft.h"
#include "views/overlay.h"
#include "views/show_spectrum.h"

namespace {

constexpr PixelYC kGuard{0x2345, -0x1234, 0x0777};
constexpr PixelYC kMarker{4096, 0, 0};

bool Same(const PixelYC& a, const PixelYC& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

std::string Show(const PixelYC& p) {
    std::string s = "(";
    s += std::to_string(p.y);
    s += ", ";
    s += std::to_string(p.cb);
    s += ", ";
    s += std::to_string(p.cr);
    s += ")";
    return s;
}

// h visible rows of maxW pixels plus one spare row; everything starts as kGuard.
struct TestFrame {
    int32_t w, h, maxW;
    std::vector<PixelYC> px;
    TestFrame(int32_t w_, int32_t h_, int32_t maxW_)
        : w(w_), h(h_), maxW(maxW_), px(static_cast<size_t>(maxW_) * (h_ + 1), kGuard) {}
    PixelYC& At(int32_t i, int32_t j) { return px[static_cast<size_t>(i) * maxW + j]; }
    int16_t& Comp(int32_t i, int32_t j, int32_t channel) {
        return reinterpret_cast<int16_t*>(&At(i, j))[channel];
    }
    FrameView View() { return FrameView{px.data(), nullptr, w, h, maxW}; }
    void FillRandom(uint64_t seed, int32_t lo, int32_t hi) {
        TestRng rng(seed);
        for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j)
                At(i, j) = {static_cast<int16_t>(rng.Range(lo, hi)),
                            static_cast<int16_t>(rng.Range(lo, hi)),
                            static_cast<int16_t>(rng.Range(lo, hi))};
    }
    void ExpectOutsideUntouched() {
        for (int32_t i = 0; i <= h; ++i)
            for (int32_t j = (i < h ? w : 0); j < maxW; ++j)
                ASSERT_TRUE(Same(At(i, j), kGuard))
                    << "outside pixel " << i << "," << j << " " << Show(At(i, j));
    }
};

FilterSettings ViewSettings(int32_t channel, int32_t quadrant, int32_t sensitivity, int32_t phase) {
    FilterSettings s{};
    s.channel = channel;
    s.quadrant = quadrant;
    s.sensitivity = sensitivity;
    s.showFrequency = 1;
    s.showPhase = phase;
    return s;
}

class SpectrumTest : public ::testing::Test {
  protected:
    void SetUp() override { live_ = LiveAllocations(); }
    void TearDown() override {
        SetAllocFailure(0);
        EXPECT_EQ(FftTableLength(), 0);
        EXPECT_EQ(LiveAllocations(), live_);
    }
    long live_ = 0;
};

// 4 x 4, channel cb 1 everywhere, sensitivity 8: scale 1024 / 16 = 64, bin
// (0, 0) = 16 shows as y 1024 with cr 1024; markers on row 2 and column 2.
TEST_F(SpectrumTest, FourByFourConstantFrame) {
    TestFrame f(4, 4, 6);
    f.FillRandom(3, -3000, 3000);
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j) f.Comp(i, j, 1) = 1;
    ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(1, 0, 8, 1), f.View());
    for (int32_t i = 0; i < 4; ++i) {
        for (int32_t j = 0; j < 4; ++j) {
            PixelYC want{0, 0, 0};
            if (i == 2 || j == 2)
                want = kMarker;
            else if (i == 0 && j == 0)
                want = {1024, 0, 1024};
            EXPECT_TRUE(Same(f.At(i, j), want)) << i << "," << j << " " << Show(f.At(i, j));
        }
    }
    f.ExpectOutsideUntouched();
}

// 2 x 4 frame whose cr row 0 is a b 0 0 (row 1 zero): spectrum row 0 is
// a + b, (a, -b), marker, (a, b); sensitivity 1 gives scale 8 / 8 = 1. Row 1 is
// the marker row. (3, -4) colours as cr 614, cb -819 (1024 * 3/5 and
// 1024 * -4/5 truncated toward zero); (1, -2) as 457, -915 (457.9, -915.9).
struct PhaseCase {
    int16_t a, b;
    int32_t quadrant, phase;
    PixelYC row0[4];
};

class SpectrumPhase : public SpectrumTest, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(SpectrumPhase, TwoByFourBins) {
    const PhaseCase& c = GetParam();
    TestFrame f(4, 2, 5);
    f.FillRandom(5, -2000, 2000);
    const int16_t row0[4] = {c.a, c.b, 0, 0};
    for (int32_t j = 0; j < 4; ++j) {
        f.Comp(0, j, 2) = row0[j];
        f.Comp(1, j, 2) = 0;
    }
    ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(2, c.quadrant, 1, c.phase), f.View());
    for (int32_t j = 0; j < 4; ++j) {
        EXPECT_TRUE(Same(f.At(0, j), c.row0[j])) << "column " << j << " " << Show(f.At(0, j));
        EXPECT_TRUE(Same(f.At(1, j), kMarker)) << "column " << j;
    }
    f.ExpectOutsideUntouched();
}

// Quadrants 1 and 2 mirror rows (row 0 stays row 0); 2 and 3 mirror columns,
// column 0 staying column 0, so columns 1 and 3 trade places.
INSTANTIATE_TEST_SUITE_P(
    Quadrants, SpectrumPhase,
    ::testing::Values(PhaseCase{3, 4, 0, 1, {{7, 0, 1024}, {5, -819, 614}, kMarker, {5, 819, 614}}},
                      PhaseCase{3, 4, 0, 0, {{7, 0, 0}, {5, 0, 0}, kMarker, {5, 0, 0}}},
                      PhaseCase{3, 4, 1, 1, {{7, 0, 1024}, {5, -819, 614}, kMarker, {5, 819, 614}}},
                      PhaseCase{3, 4, 2, 1, {{7, 0, 1024}, {5, 819, 614}, kMarker, {5, -819, 614}}},
                      PhaseCase{3, 4, 3, 1, {{7, 0, 1024}, {5, 819, 614}, kMarker, {5, -819, 614}}},
                      PhaseCase{3, 4, 3, 0, {{7, 0, 0}, {5, 0, 0}, kMarker, {5, 0, 0}}},
                      PhaseCase{1, 2, 0, 1, {{3, 0, 1024}, {2, -915, 457}, kMarker, {2, 915, 457}}},
                      PhaseCase{
                          -1, -2, 0, 1, {{3, 0, -1024}, {2, 915, -457}, kMarker, {2, -915, -457}}}),
    [](const auto& info) {
        std::string name = "Bin";
        name += std::to_string(info.param.a + 10);
        name += '_';
        name += std::to_string(info.param.b + 10);
        name += "Quadrant";
        name += std::to_string(info.param.quadrant);
        name += info.param.phase != 0 ? "Phase" : "NoPhase";
        return name;
    });

// An impulse of value a at (0, 0) puts exactly a into every bin, so every
// pixel off the markers shows y = a * (4 << sensitivity) / (P * Q), truncated,
// 4096 above 4096; the padded size P x Q counts, not h x w.
struct BrightnessCase {
    int32_t w, h;
    int16_t impulse;
    int32_t sensitivity;
    int16_t y;
};

class SpectrumBrightness : public SpectrumTest,
                           public ::testing::WithParamInterface<BrightnessCase> {};

TEST_P(SpectrumBrightness, ImpulseFillsEveryBin) {
    const BrightnessCase& c = GetParam();
    TestFrame f(c.w, c.h, c.w);
    for (int32_t i = 0; i < c.h; ++i)
        for (int32_t j = 0; j < c.w; ++j) f.At(i, j) = {0, 0, 0};
    f.At(0, 0).y = c.impulse;
    ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(0, 0, c.sensitivity, 1), f.View());
    const int32_t markerRow = RoundUpPow2(c.h) / 2, markerCol = RoundUpPow2(c.w) / 2;
    for (int32_t i = 0; i < c.h; ++i) {
        for (int32_t j = 0; j < c.w; ++j) {
            const int16_t cr = c.impulse < 0 ? -1024 : 1024;  // phase 0 or pi
            const PixelYC want = (i == markerRow || j == markerCol) ? kMarker : PixelYC{c.y, 0, cr};
            ASSERT_TRUE(Same(f.At(i, j), want)) << i << "," << j << " " << Show(f.At(i, j));
        }
    }
}

// 4 x 4: scale 2^sensitivity / 4.
INSTANTIATE_TEST_SUITE_P(
    Values, SpectrumBrightness,
    ::testing::Values(BrightnessCase{4, 4, 16383, 0, 4095},  // v = 4095.75
                      BrightnessCase{4, 4, 16384, 0, 4096},  // v = 4096 exactly
                      BrightnessCase{4, 4, 16386, 0, 4096},  // v = 4096.5
                      BrightnessCase{4, 4, 16388, 0, 4096},  // v = 4097
                      BrightnessCase{4, 4, 3, 0, 0}, BrightnessCase{4, 4, 1, 2, 1},
                      BrightnessCase{4, 4, 1, 3, 2}, BrightnessCase{4, 4, 1, 12, 1024},
                      BrightnessCase{4, 4, 1, 14, 4096}, BrightnessCase{4, 4, 1, 16, 4096},
                      BrightnessCase{4, 4, -5, 4, 20},
                      BrightnessCase{3, 3, 100, 0, 25},    // P = Q = 4: scale 1/4, not 4/9
                      BrightnessCase{5, 3, 1000, 0, 125},  // P = 4, Q = 8: scale 1/8
                      BrightnessCase{720, 480, 1, 16, 0},  // 262144 / 2^19 = 0.5
                      BrightnessCase{720, 480, 3, 16, 1}));

// The marker lines sit at P/2 and Q/2 of the padded size; h = 1 or w = 1 makes
// the whole frame a marker line.
TEST_F(SpectrumTest, MarkerLinesAtHalfThePaddedSize) {
    const struct {
        int32_t w, h, markerRow, markerCol;
    } cases[] = {{5, 1, 0, 4}, {1, 5, 4, 0},         {1, 1, 0, 0},
                 {5, 3, 2, 4}, {256, 256, 128, 128}, {720, 480, 256, 512}};
    for (const auto& c : cases) {
        TestFrame f(c.w, c.h, c.w + 3);
        f.FillRandom(static_cast<uint64_t>(c.w * 1000 + c.h), -2048, 4096);
        ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(0, 0, 0, 1), f.View());
        for (int32_t i = 0; i < c.h; ++i) {
            for (int32_t j = 0; j < c.w; ++j) {
                if (i == c.markerRow || j == c.markerCol) {
                    ASSERT_TRUE(Same(f.At(i, j), kMarker))
                        << c.h << "x" << c.w << " at " << i << "," << j;
                } else {
                    ASSERT_GE(f.At(i, j).y, 0);
                    ASSERT_LE(f.At(i, j).y, 4096);
                    ASSERT_LE(std::abs(f.At(i, j).cb), 1024);
                    ASSERT_LE(std::abs(f.At(i, j).cr), 1024);
                }
            }
        }
        f.ExpectOutsideUntouched();
    }
}

// Every bin is 0: black off the markers, and no floating-point exception
// raised on the way (a host that unmasks them would otherwise crash).
TEST_F(SpectrumTest, ZeroChannelIsBlackOffTheMarkers) {
    for (int32_t phase : {0, 1}) {
        // 17 columns: runs of eight and of two bins as well as single ones.
        TestFrame f(17, 5, 19);
        f.FillRandom(17, -3000, 3000);
        for (int32_t i = 0; i < 5; ++i)
            for (int32_t j = 0; j < 17; ++j) f.Comp(i, j, 2) = 0;
        std::feclearexcept(FE_ALL_EXCEPT);
        ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(2, 0, 16, phase), f.View());
        EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO), 0) << "phase " << phase;
        for (int32_t i = 0; i < 5; ++i) {
            for (int32_t j = 0; j < 17; ++j) {
                const PixelYC want = (i == 4 || j == 16) ? kMarker : PixelYC{0, 0, 0};
                ASSERT_TRUE(Same(f.At(i, j), want)) << i << "," << j << " " << Show(f.At(i, j));
            }
        }
        f.ExpectOutsideUntouched();
    }
}

// On an 8 x 8 frame every bin is visible in quadrant 0, so each other quadrant
// must show quadrant 0's pixel at the mirrored position (index 0 maps to 0).
TEST_F(SpectrumTest, QuadrantsMirrorQuadrantZero) {
    TestFrame base(8, 8, 8);
    base.FillRandom(23, -500, 3000);
    TestFrame q0 = base;
    ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(0, 0, 6, 1), q0.View());
    auto mirror = [](int32_t idx, int32_t n) { return idx == 0 ? 0 : n - idx; };
    for (int32_t quadrant = 1; quadrant < 4; ++quadrant) {
        TestFrame f = base;
        ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(0, quadrant, 6, 1), f.View());
        const bool rows = quadrant == 1 || quadrant == 2, cols = quadrant == 2 || quadrant == 3;
        int differences = 0;
        for (int32_t e = 0; e < 8; ++e) {
            for (int32_t j = 0; j < 8; ++j) {
                const int32_t r = rows ? mirror(e, 8) : e, k = cols ? mirror(j, 8) : j;
                ASSERT_TRUE(Same(f.At(e, j), q0.At(r, k)))
                    << "quadrant " << quadrant << " at " << e << "," << j << " " << Show(f.At(e, j))
                    << " vs " << Show(q0.At(r, k));
                differences += !Same(f.At(e, j), q0.At(e, j));
            }
        }
        EXPECT_GT(differences, 0) << "quadrant " << quadrant << " looks like quadrant 0";
    }
}

TEST_F(SpectrumTest, FrameKeepsContentWhenTheMatrixCannotBeMade) {
    TestFrame f(6, 4, 8);
    f.FillRandom(29, -2048, 4096);
    const std::vector<PixelYC> before = f.px;
    SetAllocFailure(1);
    ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(0, 0, 8, 1), f.View());
    SetAllocFailure(0);
    EXPECT_EQ(0, std::memcmp(f.px.data(), before.data(), before.size() * sizeof(PixelYC)));
}

// Allocations 2..8 are the column buffer and the two passes' tables: the view
// still draws (markers included), frees everything and leaves no tables.
TEST_F(SpectrumTest, TransformFailuresLeakNothing) {
    for (long nth = 2; nth <= 8; ++nth) {
        TestFrame f(6, 4, 8);
        f.FillRandom(31, -2048, 4096);
        SetAllocFailure(nth);
        ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(0, 0, 8, 1), f.View());
        SetAllocFailure(0);
        EXPECT_EQ(FftTableLength(), 0) << "allocation " << nth;
        EXPECT_EQ(LiveAllocations(), live_) << "allocation " << nth;
        for (int32_t j = 0; j < 6; ++j)
            EXPECT_TRUE(Same(f.At(2, j), kMarker)) << "allocation " << nth;
        f.ExpectOutsideUntouched();
    }
}

TEST_F(SpectrumTest, EmptyFrameDrawsNothing) {
    TestFrame f(0, 3, 4);
    ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(0, 0, 8, 1), f.View());
    f.ExpectOutsideUntouched();
    TestFrame g(3, 0, 4);
    ShowSpectrum(DefaultKernelContext().filter.views, ViewSettings(0, 0, 8, 1), g.View());
    g.ExpectOutsideUntouched();
}

// --- Both views through FilterFrame ----------------------------------------

struct ViewPathCase {
    int32_t showPeriod, showFrequency;
};

class ViewPaths : public ::testing::TestWithParam<ViewPathCase> {};

// Each view path with every combination of the other two check boxes: the
// frame equals the views applied directly, and the title is not reported.
TEST_P(ViewPaths, ThroughFilterFrame) {
    const ViewPathCase& c = GetParam();
    const long live = LiveAllocations();
    EngineState st;
    for (int32_t perBlock : {0, 1}) {
        for (int32_t phase : {0, 1}) {
            for (int32_t channel = 0; channel < 3; ++channel) {
                TestFrame f(13, 7, 16);
                f.FillRandom(static_cast<uint64_t>(perBlock * 8 + phase * 4 + channel + 1), -2048,
                             4096);
                std::vector<PixelYC> temp(f.px.size(), PixelYC{0x5A5A, 0x5A5A, 0x5A5A});
                TestFrame want = f;
                FilterSettings s{};
                s.channel = channel;
                s.hCoarse = 40;
                s.hFine = 17;
                s.vCoarse = 9;
                s.vFine = 200;
                s.threshold = 4;
                s.quadrant = 2;
                s.sensitivity = 8;
                s.perBlock = perBlock;
                s.showPeriod = c.showPeriod;
                s.showFrequency = c.showFrequency;
                s.showPhase = phase;
                FrameView view{f.px.data(), temp.data(), f.w, f.h, f.maxW};
                const FrameOutcome out = FilterFrame(DefaultKernelContext().filter, st, s, view);
                EXPECT_EQ(out.result, 1);
                EXPECT_EQ(out.reportTitle, 0);
                ASSERT_NE(st.buffers.cosTable, nullptr);
                if (c.showPeriod != 0)
                    OverlayCarrier(DefaultKernelContext().filter.views, s, want.View(),
                                   st.buffers.cosTable);
                if (c.showFrequency != 0)
                    ShowSpectrum(DefaultKernelContext().filter.views, s, want.View());
                EXPECT_EQ(0,
                          std::memcmp(f.px.data(), want.px.data(), f.px.size() * sizeof(PixelYC)))
                    << "perBlock " << perBlock << " showPhase " << phase << " channel " << channel;
                EXPECT_EQ(FftTableLength(), 0);
            }
        }
    }
    ReleaseWorkBuffers(st);
    EXPECT_EQ(LiveAllocations(), live);
}

INSTANTIATE_TEST_SUITE_P(Views, ViewPaths,
                         ::testing::Values(ViewPathCase{1, 0}, ViewPathCase{0, 1},
                                           ViewPathCase{1, 1}),
                         [](const auto& info) {
                             std::string name = info.param.showPeriod != 0 ? "Period" : "";
                             name += info.param.showFrequency != 0 ? "Frequency" : "";
                             return name;
                         });

// The overlay before ShowSpectrum shows as the carrier's peak: with a carrier
// at a quarter cycle per pixel (hFreq 32768) across, bin (0, Q/4) stands out.
TEST(ViewPathsPeak, OverlaidCarrierPeaksInTheSpectrum) {
    EngineState st;
    TestFrame f(16, 8, 16);
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 16; ++j) f.At(i, j) = {0, 0, 0};
    std::vector<PixelYC> temp(f.px.size());
    FilterSettings s{};
    s.channel = 1;
    s.hCoarse = 128;  // hFreq 32768: pi/2 per pixel, period 4 columns
    s.sensitivity = 4;
    s.showPeriod = 1;
    s.showFrequency = 1;
    const FrameOutcome out =
        FilterFrame(DefaultKernelContext().filter, st, s, FrameView{f.px.data(), temp.data(), 16, 8, 16});
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.reportTitle, 0);
    // cb gains 2048 >> 5 = 64 times cos: bin (0, 4) = 64 * 128 / 2 = 4096,
    // scale 64 / 128 = 0.5, so y 2048; the DC bin is 0.
    EXPECT_EQ(f.At(0, 4).y, 2048);
    EXPECT_EQ(f.At(0, 0).y, 0);
    ReleaseWorkBuffers(st);
}

}  // namespace

namespace {

// Through the frame entry, a spectrum that could not get its memory still
// counts as handled (result 1) but is flagged as incomplete; a complete one is not.
TEST(SpectrumView, FrameEntryFlagsAMissingSpectrum) {
    std::vector<PixelYC> edit(16 * 8, PixelYC{1000, 0, 0}), temp(edit.size());
    EngineState st;
    FilterSettings s{};
    s.showFrequency = 1;
    s.sensitivity = 8;
    const FrameView f{edit.data(), temp.data(), 16, 8, 16};
    FrameOutcome out = FilterFrame(DefaultKernelContext().filter, st, s, f);  // buffers now held
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.viewIncomplete, 0);
    for (long n = 1; n <= 4; ++n) {  // matrix, column buffer, the tables of the row pass
        SetAllocFailure(n);
        out = FilterFrame(DefaultKernelContext().filter, st, s, f);
        SetAllocFailure(0);
        EXPECT_EQ(out.result, 1) << n;
        EXPECT_EQ(out.viewIncomplete, 1) << n;
    }
    ReleaseWorkBuffers(st);
}

}  // namespace
