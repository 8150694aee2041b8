// The plug-in's per-frame callback (shell/callbacks.h) on the frame entry:
// threshold tests of the two modes on every channel (each row also run through
// FilterFrame on every instruction set's context and on the unfused chain, with
// the outcome the callers read), the title readout, is_saving, allocation
// failure of the work buffers and what may change in the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "common/cpu.h"
#include "engine/buffers.h"
#include "filter/filter_frame.h"
#include "shell/callbacks.h"
#include "support/engine_state_test.h"
#include "support/fake_host.h"
#include "support/reference.h"
#include "support/test_rng.h"

namespace callback {

namespace {

// "ビートノイズ低減" and " 振幅:" in cp932.
const char kName[] = "\x83\x72\x81\x5b\x83\x67\x83\x6d\x83\x43\x83\x59\x92\xe1\x8c\xb8";
const char kLabel[] = " \x90\x55\x95\x9d:";

std::string Title(int amplitude) { return std::string(kName) + kLabel + std::to_string(amplitude); }

// Frame geometry of the removal cases: w a multiple of four, odd max_w and h
// (so the product regions and the map start on odd slots), spare rows below h.
constexpr int32_t kW = 8, kH = 9, kMaxW = 11, kMaxH = 12;

int16_t& Component(PixelYC& p, int ch) { return reinterpret_cast<int16_t*>(&p)[ch]; }
int16_t Component(const PixelYC& p, int ch) { return reinterpret_cast<const int16_t*>(&p)[ch]; }

// Half a turn per two pixels both ways (hCoarse = vCoarse = 128): the tables
// hold exactly 2048, 0, -2048, 0 along x + y, every group of four columns and
// every window covers whole periods, so a channel a + i cos + q sin makes both
// correlators return exactly (i, q), and both subtractions leave exactly a.
FilterSettings Settings(int32_t channel, int32_t threshold, int32_t perBlock) {
    return FilterSettings{channel, 128, 0, 128, 0, threshold, 0, 8, perBlock, 0, 0, 0};
}

int32_t CarrierValue(int32_t x, int32_t y, int32_t a, int32_t i, int32_t q) {
    static const int32_t kCos[4] = {1, 0, -1, 0};
    static const int32_t kSin[4] = {0, 1, 0, -1};
    const int32_t t = (x + y) % 4;
    const int32_t v = a + i * kCos[t] + q * kSin[t];
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

// Random content everywhere, the carrier in the channel's visible pixels.
void LoadCarrierFrame(FakeHost& host, int32_t channel, int32_t a, int32_t i, int32_t q,
                      uint64_t seed, int32_t w = kW, int32_t h = kH, int32_t maxW = kMaxW,
                      int32_t maxH = kMaxH) {
    host.SetGeometry(w, h, maxW, maxH);
    TestRng rng(seed);
    for (PixelYC& p : host.edit) {
        for (int ch = 0; ch < 3; ++ch)
            Component(p, ch) = static_cast<int16_t>(rng.Range(-32768, 32767));
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            Component(host.edit[y * maxW + x], channel) =
                static_cast<int16_t>(CarrierValue(x, y, a, i, q));
        }
    }
}

::testing::AssertionResult FrameUnchanged(const FakeHost& host,
                                          const std::vector<PixelYC>& before) {
    for (size_t n = 0; n < before.size(); ++n) {
        if (std::memcmp(&host.edit[n], &before[n], sizeof(PixelYC)) != 0) {
            return ::testing::AssertionFailure() << "pixel " << n << " changed";
        }
    }
    return ::testing::AssertionSuccess();
}

// The channel holds exactly a in the visible pixels; everything else as before.
::testing::AssertionResult CarrierRemoved(const FakeHost& host, const std::vector<PixelYC>& before,
                                          int32_t channel, int32_t a) {
    const int32_t w = host.info.w, h = host.info.h, maxW = host.info.max_w;
    for (size_t n = 0; n < before.size(); ++n) {
        const int32_t y = static_cast<int32_t>(n) / maxW, x = static_cast<int32_t>(n) % maxW;
        const bool visible = x < w && y < h;
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t want = visible && ch == channel ? a : Component(before[n], ch);
            if (Component(host.edit[n], ch) != want) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") component " << ch << " is "
                       << Component(host.edit[n], ch) << ", want " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

class ProcessFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeHost::saving = 0;
        SetAllocFailure(0);
        ReleaseBuffers(&host.filter);  // the engine state is module-level: start without buffers
        live0 = LiveAllocations();
    }
    void TearDown() override {
        SetAllocFailure(0);
        FakeHost::saving = 0;
        ReleaseBuffers(&host.filter);
        EXPECT_EQ(LiveAllocations(), live0);
    }
    FakeHost host;
    long live0 = 0;
};

// ---------------------------------------------------------------------------
// Threshold tests and title amplitudes of both modes, on every channel.

struct RemovalCase {
    const char* name;
    int32_t perBlock, threshold;
    int32_t i, q;     // the estimate the frame gives
    int32_t a;        // the channel's level under the carrier
    bool changes;     // the carrier leaves the frame
    bool subtracted;  // the threshold test passes (FrameOutcome::removed)
    int32_t amplitude;
};

class FrameRemovalTest : public ProcessFrameTest,
                         public ::testing::WithParamInterface<std::tuple<RemovalCase, int>> {};

TEST_P(FrameRemovalTest, SubtractsWhenThresholdPassesAndReportsAmplitude) {
    const RemovalCase& c = std::get<0>(GetParam());
    const int channel = std::get<1>(GetParam());
    LoadCarrierFrame(host, channel, c.a, c.i, c.q, 17 + channel);
    host.SetSettings(Settings(channel, c.threshold, c.perBlock));
    const std::vector<PixelYC> before = host.edit;
    const std::vector<PixelYC> tempBefore = host.temp;
    ASSERT_EQ(host.Run(), 1);
    if (c.changes) {
        EXPECT_TRUE(CarrierRemoved(host, before, channel, c.a));
    } else {
        EXPECT_TRUE(FrameUnchanged(host, before));
    }
    // The frame entry itself, on every level's context and on the chain: the
    // frame the plug-in made, and the outcome the callers read.
    const FilterSettings s = Settings(channel, c.threshold, c.perBlock);
    std::vector<int32_t> sets{-1};
    for (const CpuSet set : EveryCpuSet()) sets.push_back(set);
    for (const int32_t l : sets) {
        const std::string what = l < 0 ? "chain" : CpuSetName(static_cast<CpuSet>(l));
        std::vector<PixelYC> edit = before, temp = tempBefore;
        const FrameView f{edit.data(), temp.data(), kW, kH, kMaxW};
        EngineState state;
        const FrameOutcome out =
            l < 0 ? ChainFilterFrame(state, s, f)
                  : FilterFrame(MakeFilterContext(CpuFlagsUpTo(static_cast<CpuSet>(l))), state, s, f);
        ReleaseWorkBuffers(state);
        EXPECT_EQ(out.result, 1) << what;
        EXPECT_EQ(out.reportTitle, 1) << what;
        EXPECT_EQ(out.removed != 0, c.subtracted) << what;
        EXPECT_EQ(out.estimate, PackIq(c.i, c.q)) << what;
        EXPECT_EQ(AmplitudeFromSquared(out.squaredAmplitude), c.amplitude) << what;
        EXPECT_EQ(std::memcmp(edit.data(), host.edit.data(), edit.size() * sizeof(PixelYC)), 0)
            << what << ": not the plug-in's frame";
    }
    EXPECT_EQ(host.window.titleWrites, 1);
    EXPECT_EQ(host.window.title, Title(c.amplitude));
    // The scratch is used only up to 3 x max_w x h slots.
    const int16_t* t = reinterpret_cast<const int16_t*>(host.temp.data());
    const int16_t* t0 = reinterpret_cast<const int16_t*>(tempBefore.data());
    for (size_t n = 3 * static_cast<size_t>(kMaxW) * kH; n < 3 * host.temp.size(); ++n) {
        ASSERT_EQ(t[n], t0[n]) << "scratch slot " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameRemovalTest,
    ::testing::Combine(
        ::testing::Values(
            // S = 16 = 4 x 4: whole-frame mode needs more, block mode takes it.
            RemovalCase{"WholeAtThresholdKeeps", 0, 4, 4, 0, 1000, false, false, 4},
            RemovalCase{"BlockAtThresholdRemoves", 1, 4, 4, 0, 1000, true, true, 4},
            RemovalCase{"WholeAboveThresholdRemoves", 0, 4, 5, 0, 1000, true, true, 5},
            RemovalCase{"BlockBelowThresholdKeeps", 1, 4, 3, 2, 1000, false, false, 4},  // S = 13
            RemovalCase{"WholeThresholdZeroRemovesAnyEstimate", 0, 0, 1, 0, -700, true, true, 1},
            RemovalCase{"WholeThresholdZeroKeepsZeroEstimate", 0, 0, 0, 0, -700, false, false, 0},
            // Block mode passes at S = 0 >= 0, and a map of zeros changes nothing.
            RemovalCase{"BlockThresholdZeroZeroEstimate", 1, 0, 0, 0, -700, false, true, 0},
            RemovalCase{"WholeThreeFour", 0, 4, 3, 4, 1000, true, true, 5},
            RemovalCase{"BlockMinusThreeMinusFour", 1, 4, -3, -4, 1000, true, true, 5},
            RemovalCase{"WholeOneOne", 0, 1, 1, 1, 1000, true, true, 1},  // S = 2
            RemovalCase{"BlockOneOneBelowTwo", 1, 2, 1, 1, 1000, false, false, 1},
            RemovalCase{"WholeZeroEstimate", 0, 4, 0, 0, 1000, false, false, 0},
            // S wraps to -2^31: never subtracted, amplitude 0.
            RemovalCase{"WholeMinimumPair", 0, 0, -32768, -32768, 0, false, false, 0},
            RemovalCase{"BlockMinimumPair", 1, 0, -32768, -32768, 0, false, false, 0},
            RemovalCase{"WholeBelowLargestThreshold", 0, 256, 200, 100, 0, false, false, 224},
            RemovalCase{"BlockAtLargestThreshold", 1, 256, 256, 0, 0, true, true, 256}),
        ::testing::Values(0, 1, 2)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_Channel" +
               std::to_string(std::get<1>(info.param));
    });

// A width whose padded width exceeds the stride gives the estimate 0: nothing
// changes and the title shows 0, even at threshold 0 in block mode, where the
// map runs over products this frame did not write.
TEST_F(ProcessFrameTest, PaddedWidthBeyondStrideChangesNothing) {
    for (int32_t perBlock : {0, 1}) {
        SCOPED_TRACE(perBlock != 0 ? "block" : "whole frame");
        LoadCarrierFrame(host, 0, 1000, 50, 20, 5, 6, 9, 7, 10);
        host.SetSettings(Settings(0, 0, perBlock));
        const std::vector<PixelYC> before = host.edit;
        host.window = FakeWindow{};
        ASSERT_EQ(host.Run(), 1);
        EXPECT_TRUE(FrameUnchanged(host, before));
        EXPECT_EQ(host.window.titleWrites, 1);
        EXPECT_EQ(host.window.title, Title(0));
    }
}

TEST_F(ProcessFrameTest, WhileSavingFrameIsProcessedButTitleUntouched) {
    for (int32_t perBlock : {0, 1}) {
        SCOPED_TRACE(perBlock != 0 ? "block" : "whole frame");
        LoadCarrierFrame(host, 2, 100, 9, -7, 23);
        host.SetSettings(Settings(2, 4, perBlock));
        host.window = FakeWindow{"kept", 0};
        FakeHost::saving = 1;
        const std::vector<PixelYC> before = host.edit;
        ASSERT_EQ(host.Run(), 1);
        EXPECT_TRUE(CarrierRemoved(host, before, 2, 100));
        EXPECT_EQ(host.window.titleWrites, 0);
        EXPECT_EQ(host.window.title, "kept");
    }
    // Saving over: the next frame reports again.
    FakeHost::saving = 0;
    LoadCarrierFrame(host, 2, 100, 9, -7, 23);
    ASSERT_EQ(host.Run(), 1);
    EXPECT_EQ(host.window.titleWrites, 1);
    EXPECT_EQ(host.window.title, Title(11));  // sqrt(130) = 11.4
}

// ---------------------------------------------------------------------------
// Allocation failure of the work buffers, on every path.

struct PathCase {
    const char* name;
    int32_t perBlock, showPeriod, showFrequency;
    bool removal;
};

class FrameBufferFailureTest : public ProcessFrameTest,
                               public ::testing::WithParamInterface<std::tuple<PathCase, int>> {};

TEST_P(FrameBufferFailureTest, ResultZeroFrameAndTitleUntouchedThenNextFrameSucceeds) {
    const PathCase& p = std::get<0>(GetParam());
    const int nth = std::get<1>(GetParam());
    // Tables for these settings and this geometry were current before the
    // failure; after it the fresh buffers must be filled again.
    LoadCarrierFrame(host, 0, 1000, 6, -5, 41);
    FilterSettings s = Settings(0, 4, p.perBlock);
    host.SetSettings(s);
    ASSERT_EQ(host.Run(), 1);
    ReleaseBuffers(&host.filter);

    s.showPeriod = p.showPeriod;
    s.showFrequency = p.showFrequency;
    host.SetSettings(s);
    LoadCarrierFrame(host, 0, 1000, 6, -5, 41);
    host.window = FakeWindow{"kept", 0};
    const std::vector<PixelYC> before = host.edit;
    SetAllocFailure(nth);
    EXPECT_EQ(host.Run(), 0);
    SetAllocFailure(0);
    EXPECT_TRUE(FrameUnchanged(host, before));
    EXPECT_EQ(host.window.titleWrites, 0);
    EXPECT_EQ(host.window.title, "kept");
    EXPECT_EQ(LiveAllocations(), live0) << "a failed frame holds no buffer";

    ASSERT_EQ(host.Run(), 1);
    if (p.removal) {
        EXPECT_TRUE(CarrierRemoved(host, before, 0, 1000));
        EXPECT_EQ(host.window.titleWrites, 1);
        EXPECT_EQ(host.window.title, Title(8));  // sqrt(61) = 7.8
    } else {
        EXPECT_FALSE(FrameUnchanged(host, before)) << "the view was not drawn";
        EXPECT_EQ(host.window.titleWrites, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FrameBufferFailureTest,
    ::testing::Combine(::testing::Values(PathCase{"WholeFrame", 0, 0, 0, true},
                                         PathCase{"Block", 1, 0, 0, true},
                                         PathCase{"Period", 0, 1, 0, false},
                                         PathCase{"PeriodWithBlock", 1, 1, 0, false},
                                         PathCase{"Frequency", 0, 0, 1, false},
                                         PathCase{"PeriodAndFrequency", 0, 1, 1, false}),
                       ::testing::Values(1, 2, 3)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_Request" +
               std::to_string(std::get<1>(info.param));
    });

// The view paths never write the title; ShowSpectrum's own allocation
// failing still counts as a handled frame.
TEST_F(ProcessFrameTest, ViewPathsLeaveTitleAlone) {
    const PathCase views[] = {{"Period", 0, 1, 0, false},
                              {"PeriodWithBlock", 1, 1, 0, false},
                              {"Frequency", 0, 0, 1, false},
                              {"PeriodAndFrequency", 1, 1, 1, false}};
    for (const PathCase& v : views) {
        SCOPED_TRACE(v.name);
        LoadCarrierFrame(host, 1, 100, 40, 0, 3);
        FilterSettings s = Settings(1, 0, v.perBlock);
        s.showPeriod = v.showPeriod;
        s.showFrequency = v.showFrequency;
        host.SetSettings(s);
        host.window = FakeWindow{"kept", 0};
        ASSERT_EQ(host.Run(), 1);
        EXPECT_EQ(host.window.titleWrites, 0);
        EXPECT_EQ(host.window.title, "kept");
    }
    // Buffers are held now; the next allocation is ShowSpectrum's own.
    FilterSettings s = Settings(1, 0, 0);
    s.showFrequency = 1;
    host.SetSettings(s);
    SetAllocFailure(1);
    EXPECT_EQ(host.Run(), 1);
    SetAllocFailure(0);
    EXPECT_EQ(host.window.titleWrites, 0);
}

// ---------------------------------------------------------------------------
// The title amplitude: square root rounded to nearest, 0 for the wrapped S.

TEST(AmplitudeFromSquared, RoundsToNearestAndClampsNegative) {
    const struct {
        int32_t s, a;
    } cases[] = {{0, 0},
                 {1, 1},
                 {2, 1},
                 {3, 2},
                 {16, 4},
                 {20, 4},
                 {21, 5},
                 {25, 5},
                 {-1, 0},
                 {INT32_MIN, 0},
                 {2147395600, 46340},
                 {INT32_MAX, 46341}};
    for (const auto& c : cases) EXPECT_EQ(AmplitudeFromSquared(c.s), c.a) << "S = " << c.s;
}

}  // namespace

}  // namespace callback
