// Allocation failure at every request a frame makes, on every path of
// FilterFrame: a failed EnsureBuffers leaves the frame and the scratch as they
// were with result 0 and holds nothing; a failure inside ShowSpectrum
// (matrix, column buffer, FFT tables) leaves no allocation and no table behind;
// and in every case the next frame comes out bit for bit as on a state that
// never failed, with freshly built carrier tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "engine/buffers.h"
#include "filter/filter_frame.h"
#include "support/test_rng.h"
#include "views/fft.h"
#include "views/overlay.h"

namespace {

struct Geometry {
    int32_t w, h, maxW;
};

// W4 = 16 within an odd stride; the block map has two windows across and two
// bands down (hFreq 16384: period 8; vFreq 21845: period 6).
constexpr Geometry kMain{14, 12, 17};
// A second geometry, for a reallocation that fails.
constexpr Geometry kOther{11, 7, 12};

constexpr PixelYC kMarker{4096, 0, 0};
constexpr int16_t kPoison = 0x7777;

struct PathCase {
    const char* name;
    int32_t perBlock, showPeriod, showFrequency, showPhase;
};

void PrintTo(const PathCase& p, std::ostream* os) { *os << p.name; }

const PathCase kPaths[] = {
    {"WholeFrame", 0, 0, 0, 0}, {"Block", 1, 0, 0, 0},          {"Period", 0, 1, 0, 0},
    {"Frequency", 0, 0, 1, 0},  {"FrequencyPhase", 0, 0, 1, 1}, {"PeriodAndFrequency", 1, 1, 1, 0},
};

FilterSettings Settings(const PathCase& p) {
    FilterSettings s{};
    s.channel = 1;
    s.hCoarse = 64;
    s.vCoarse = 85;
    s.vFine = 85;
    s.threshold = 0;  // both modes subtract
    s.quadrant = 1;
    s.sensitivity = 9;
    s.perBlock = p.perBlock;
    s.showPeriod = p.showPeriod;
    s.showFrequency = p.showFrequency;
    s.showPhase = p.showPhase;
    return s;
}

// The host's two images: random content everywhere, a carrier in cb.
struct Images {
    Geometry g;
    std::vector<PixelYC> edit, temp;

    Images(const Geometry& geometry, uint64_t seed)
        : g(geometry), edit(static_cast<size_t>(g.h) * g.maxW), temp(edit.size()) {
        TestRng rng(seed);
        for (PixelYC& p : edit)
            p = {static_cast<int16_t>(rng.Range(0, 4096)), 0,
                 static_cast<int16_t>(rng.Range(-2048, 2048))};
        for (int32_t r = 0; r < g.h; ++r) {
            for (int32_t x = 0; x < g.w; ++x) {
                const int32_t phase = (x + 2 * r) % 8;
                edit[static_cast<size_t>(r) * g.maxW + x].cb =
                    static_cast<int16_t>(rng.Range(-40, 40) + (phase < 4 ? 300 : -300));
            }
        }
        for (PixelYC& p : temp) {
            p = {static_cast<int16_t>(rng.Next()), static_cast<int16_t>(rng.Next()),
                 static_cast<int16_t>(rng.Next())};
        }
    }
    FrameView View() { return FrameView{edit.data(), temp.data(), g.w, g.h, g.maxW}; }
};

bool SameBytes(const std::vector<PixelYC>& a, const std::vector<PixelYC>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PixelYC)) == 0;
}

struct Clean {
    FrameOutcome outcome;
    std::vector<PixelYC> edit;
    long allocations;  // requests the frame makes on a state without buffers
};

// The frame on a state that never failed.
Clean CleanRun(const FilterSettings& s, const Geometry& g, uint64_t seed) {
    EngineState st;
    Images im(g, seed);
    const long before = AllocCount();
    Clean c{FilterFrame(DefaultFilterContext(), st, s, im.View()), im.edit, 0};
    c.allocations = AllocCount() - before;
    ReleaseWorkBuffers(st);
    return c;
}

class FaultInjection : public ::testing::TestWithParam<PathCase> {
  protected:
    void SetUp() override {
        SetAllocFailure(0);
        live0 = LiveAllocations();
    }
    void TearDown() override {
        ReleaseWorkBuffers(st);
        SetAllocFailure(0);
        EXPECT_EQ(LiveAllocations(), live0) << "an allocation leaked";
        EXPECT_EQ(FftTableLength(), 0);
    }

    void ExpectNoBuffers() {
        EXPECT_EQ(st.buffers.cosTable, nullptr);
        EXPECT_EQ(st.buffers.sinTable, nullptr);
        EXPECT_EQ(st.buffers.blockMap, nullptr);
    }

    // The state's tables against the reference formula for this frame.
    void ExpectTablesBuilt(const FilterSettings& s, const Geometry& g) {
        const size_t n = static_cast<size_t>(g.h) * g.maxW;
        std::vector<int16_t> c(n), sn(n);
        BuildCarrierTablesReference(HFreq(s), VFreq(s), g.w, g.h, g.maxW, c.data(), sn.data());
        ASSERT_NE(st.buffers.cosTable, nullptr);
        EXPECT_EQ(0, std::memcmp(st.buffers.cosTable, c.data(), 2 * n)) << "cosTable not rebuilt";
        EXPECT_EQ(0, std::memcmp(st.buffers.sinTable, sn.data(), 2 * n)) << "sinTable not rebuilt";
    }

    // A frame without failure: exactly the clean result, tables current.
    void ExpectNextFrameClean(const FilterSettings& s, const Clean& want) {
        Images im(kMain, 5);
        const FrameOutcome out = FilterFrame(DefaultFilterContext(), st, s, im.View());
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.reportTitle, want.outcome.reportTitle);
        EXPECT_EQ(out.squaredAmplitude, want.outcome.squaredAmplitude);
        EXPECT_EQ(out.estimate, want.outcome.estimate);
        EXPECT_TRUE(SameBytes(im.edit, want.edit)) << "next frame differs from a clean run";
        ExpectTablesBuilt(s, kMain);
        EXPECT_EQ(LiveAllocations(), live0 + 3);
        EXPECT_EQ(FftTableLength(), 0);
    }

    void Poison() {
        const size_t n = static_cast<size_t>(st.buffers.allocH) * st.buffers.allocMaxW;
        for (size_t x = 0; x < n; ++x) st.buffers.cosTable[x] = st.buffers.sinTable[x] = kPoison;
    }

    // The frame content just before ShowSpectrum: unchanged, or overlaid.
    std::vector<PixelYC> BeforeSpectrum(const FilterSettings& s, Images im) {
        if (s.showPeriod != 0) {
            const size_t n = im.edit.size();
            std::vector<int16_t> c(n), sn(n);
            BuildCarrierTablesReference(HFreq(s), VFreq(s), im.g.w, im.g.h, im.g.maxW, c.data(),
                                        sn.data());
            OverlayCarrier(DefaultFilterContext().views, s, im.View(), c.data());
        }
        return im.edit;
    }

    EngineState st;
    long live0 = 0;
};

// First frame of a state: every request the frame makes fails once.
TEST_P(FaultInjection, EachRequestOfAFirstFrame) {
    const FilterSettings s = Settings(GetParam());
    const Clean want = CleanRun(s, kMain, 5);
    ASSERT_EQ(want.outcome.result, 1);
    ASSERT_GE(want.allocations, 3);
    if (s.showFrequency != 0) ASSERT_GT(want.allocations, 3) << "ShowSpectrum allocates nothing?";

    for (long n = 1; n <= want.allocations; ++n) {
        SCOPED_TRACE("request " + std::to_string(n) + " of " + std::to_string(want.allocations));
        ReleaseWorkBuffers(st);
        st = EngineState{};
        Images im(kMain, 5);
        const Images before = im;
        SetAllocFailure(n);
        const FrameOutcome out = FilterFrame(DefaultFilterContext(), st, s, im.View());
        SetAllocFailure(0);
        EXPECT_EQ(FftTableLength(), 0);
        if (n <= 3) {  // cosTable, sinTable, blockMap
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.reportTitle, 0);
            EXPECT_TRUE(SameBytes(im.edit, before.edit)) << "frame changed";
            EXPECT_TRUE(SameBytes(im.temp, before.temp)) << "scratch changed";
            ExpectNoBuffers();
            EXPECT_EQ(LiveAllocations(), live0);
        } else {  // inside ShowSpectrum: still a handled frame
            EXPECT_EQ(out.result, 1);
            EXPECT_EQ(out.reportTitle, 0);
            EXPECT_EQ(LiveAllocations(), live0 + 3) << "the view kept an allocation";
            if (n == 4) {
                EXPECT_TRUE(SameBytes(im.edit, BeforeSpectrum(s, before)))
                    << "no matrix, yet the frame changed";
            } else {
                // The transform failed part-way; the view is drawn all the same.
                const int32_t markerRow = RoundUpPow2(kMain.h) / 2;
                for (int32_t x = 0; x < kMain.w; ++x) {
                    const PixelYC& p = im.edit[static_cast<size_t>(markerRow) * kMain.maxW + x];
                    EXPECT_TRUE(p.y == kMarker.y && p.cb == kMarker.cb && p.cr == kMarker.cr)
                        << "column " << x;
                }
            }
        }
        ExpectNextFrameClean(s, want);
    }
}

// Buffers held, tables current and then poisoned; a frame of another geometry
// fails to reallocate. The state then holds nothing, and the next frame of the
// first geometry allocates anew and builds its tables (not the stale key's).
TEST_P(FaultInjection, EachRequestOfAReallocation) {
    const FilterSettings s = Settings(GetParam());
    const Clean want = CleanRun(s, kMain, 5);
    for (long n = 1; n <= 3; ++n) {
        SCOPED_TRACE("request " + std::to_string(n));
        Images warm(kMain, 9);
        ASSERT_EQ(FilterFrame(DefaultFilterContext(), st, s, warm.View()).result, 1);
        Poison();
        Images im(kOther, 6);
        const Images before = im;
        SetAllocFailure(n);
        const FrameOutcome out = FilterFrame(DefaultFilterContext(), st, s, im.View());
        SetAllocFailure(0);
        EXPECT_EQ(out.result, 0);
        EXPECT_TRUE(SameBytes(im.edit, before.edit)) << "frame changed";
        EXPECT_TRUE(SameBytes(im.temp, before.temp)) << "scratch changed";
        ExpectNoBuffers();
        EXPECT_EQ(LiveAllocations(), live0) << "the old buffers were not given back";
        ExpectNextFrameClean(s, want);
    }
}

class SpectrumFaultInjection : public FaultInjection {};

// Buffers and tables current: each of ShowSpectrum's own requests fails.
TEST_P(SpectrumFaultInjection, EachRequestWithBuffersHeld) {
    const FilterSettings s = Settings(GetParam());
    const Clean want = CleanRun(s, kMain, 5);
    Images warm(kMain, 9);
    ASSERT_EQ(FilterFrame(DefaultFilterContext(), st, s, warm.View()).result, 1);
    for (long n = 1; n <= want.allocations - 3; ++n) {
        SCOPED_TRACE("request " + std::to_string(n));
        Images im(kMain, 5);
        const Images before = im;
        SetAllocFailure(n);
        const long count0 = AllocCount();
        const FrameOutcome out = FilterFrame(DefaultFilterContext(), st, s, im.View());
        SetAllocFailure(0);
        EXPECT_LE(AllocCount() - count0, want.allocations - 3)
            << "buffers reallocated though they fit";
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(LiveAllocations(), live0 + 3);
        EXPECT_EQ(FftTableLength(), 0);
        if (n == 1) EXPECT_TRUE(SameBytes(im.edit, BeforeSpectrum(s, before)));
        ExpectNextFrameClean(s, want);
    }
}

std::string PathName(const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Paths, FaultInjection, ::testing::ValuesIn(kPaths), PathName);
INSTANTIATE_TEST_SUITE_P(Paths, SpectrumFaultInjection, ::testing::ValuesIn(kPaths + 3, kPaths + 6),
                         PathName);

}  // namespace
