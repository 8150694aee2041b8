// The frame entry (FilterFrame), in two groups of table-driven cases: the
// fused removal path against the unfused chain, and allocation failure at
// every request. The plug-in's callback above it: tests/shell/callbacks_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/kernel_context.h"
#include "common/alloc.h"
#include "common/cpu.h"
#include "engine/buffers.h"
#include "filter/filter_frame.h"
#include "support/engine_state_test.h"
#include "support/fake_host.h"
#include "support/reference.h"
#include "support/test_rng.h"
#include "views/fft.h"
#include "views/overlay.h"

// ===========================================================================
// The removal path with the fused kernels (channel read from and written back
// into the frame, no plane) against the unfused chain of scalar references
// (ExtractPlane, correlate, subtract, StorePlane): the same frame bytes, spare
// columns and rows included, and the same outcome, at every instruction set,
// on random frames, settings and geometries, on sequences of frames that
// share the scratch, and on the edge cases of the two threshold tests.
namespace fused {

namespace {

int16_t& Component(PixelYC& p, int32_t ch) { return reinterpret_cast<int16_t*>(&p)[ch]; }

// One geometry and a sequence of frames with their settings, run through one
// engine state and one scratch, as the host would.
struct FrameRun {
    int32_t w, h, maxW;
    std::vector<std::vector<PixelYC>> frames;  // (h + 1) * maxW pixels: a spare row below
    std::vector<FilterSettings> settings;
    std::vector<PixelYC> temp;  // initial scratch content
};

struct Result {
    std::vector<std::vector<PixelYC>> frames;
    std::vector<FrameOutcome> outcomes;
};

// On a context's fused path, or on the chain when `k` is null.
Result Process(const FilterContext* k, const FrameRun& run) {
    Result out;
    EngineState state;
    std::vector<PixelYC> temp = run.temp;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        std::vector<PixelYC> edit = run.frames[i];
        const FrameView f{edit.data(), temp.data(), run.w, run.h, run.maxW};
        out.outcomes.push_back(k != nullptr ? FilterFrame(*k, state, run.settings[i], f)
                                            : ChainFilterFrame(state, run.settings[i], f));
        out.frames.push_back(edit);
    }
    ReleaseWorkBuffers(state);
    return out;
}

::testing::AssertionResult SameResult(const Result& want, const Result& got) {
    for (size_t i = 0; i < want.frames.size(); ++i) {
        const FrameOutcome& a = want.outcomes[i];
        const FrameOutcome& b = got.outcomes[i];
        if (a.result != b.result || a.reportTitle != b.reportTitle ||
            a.squaredAmplitude != b.squaredAmplitude || a.estimate != b.estimate ||
            a.removed != b.removed) {
            return ::testing::AssertionFailure()
                   << "frame " << i << ": outcome (" << a.result << ", " << a.reportTitle << ", "
                   << a.squaredAmplitude << ", " << a.estimate << ") vs (" << b.result << ", "
                   << b.reportTitle << ", " << b.squaredAmplitude << ", " << b.estimate << ")";
        }
        const std::vector<PixelYC>& x = want.frames[i];
        const std::vector<PixelYC>& y = got.frames[i];
        for (size_t n = 0; n < x.size(); ++n) {
            if (std::memcmp(&x[n], &y[n], sizeof(PixelYC)) != 0) {
                return ::testing::AssertionFailure()
                       << "frame " << i << ": pixel " << n << " differs";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Every context to try: each level's fused path.
struct Table {
    std::string name;
    FilterContext k;
};
std::vector<Table> Tables() {
    std::vector<Table> out;
    for (const CpuSet set : EveryCpuSet()) {
        out.push_back({std::string("fused/") + CpuSetName(set), MakeFilterContext(CpuFlagsUpTo(set))});
    }
    return out;
}

// Counts how many runs changed their frame, so the comparison is not vacuous.
struct Checked {
    int runs = 0;
    int changed = 0;
};

void CheckRun(const FrameRun& run, const std::string& what, Checked* checked) {
    const Result want = Process(nullptr, run);
    for (const Table& t : Tables()) {
        ASSERT_TRUE(SameResult(want, Process(&t.k, run))) << t.name << " " << what;
    }
    if (checked != nullptr) {
        ++checked->runs;
        for (size_t i = 0; i < run.frames.size(); ++i) {
            if (std::memcmp(want.frames[i].data(), run.frames[i].data(),
                            run.frames[i].size() * sizeof(PixelYC)) != 0) {
                ++checked->changed;
                break;
            }
        }
    }
}

std::vector<PixelYC> RandomPixels(TestRng& rng, size_t n) {
    std::vector<PixelYC> p(n);
    for (PixelYC& px : p) {
        for (int32_t ch = 0; ch < 3; ++ch)
            Component(px, ch) = static_cast<int16_t>(rng.Range(-32768, 32767));
    }
    return p;
}

// A frame with a beat pattern of the settings' frequency in `channel` (random
// amplitude, phase and noise, sometimes driven into saturation); the other
// components, the spare columns and the spare row random.
std::vector<PixelYC> CarrierFrame(TestRng& rng, int32_t w, int32_t h, int32_t maxW,
                                  const FilterSettings& s) {
    std::vector<PixelYC> p = RandomPixels(rng, static_cast<size_t>(h + 1) * maxW);
    const double k = 4.7936899621426287e-05;
    const double wx = HFreq(s) * k, wy = VFreq(s) * k;
    const double amp = rng.Range(0, 3) == 0 ? rng.Range(20000, 60000) : rng.Range(0, 3000);
    const double phase = rng.Range(0, 6283) / 1000.0;
    const int32_t base = rng.Range(-2048, 4096), noise = rng.Range(0, 200);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double v =
                base + amp * std::cos(wx * x + wy * y + phase) + rng.Range(-noise, noise);
            const double c = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
            Component(p[static_cast<size_t>(y) * maxW + x], s.channel) = static_cast<int16_t>(c);
        }
    }
    return p;
}

FilterSettings RandomSettings(TestRng& rng) {
    FilterSettings s{};
    s.channel = rng.Range(0, 2);
    // Mostly periods of 4..40 pixels (windows fit), sometimes any slider value.
    const int32_t hFreq = rng.Range(0, 4) == 0 ? rng.Range(-65792, 65792)
                                               : rng.Range(3300, 33000) * (rng.Range(0, 1) * 2 - 1);
    const int32_t vFreq = rng.Range(0, 4) == 0 ? rng.Range(-65792, 65792)
                                               : rng.Range(3300, 33000) * (rng.Range(0, 1) * 2 - 1);
    s.hCoarse = hFreq / 256;
    s.hFine = hFreq % 256;
    s.vCoarse = vFreq / 256;
    s.vFine = vFreq % 256;
    // Thresholds below and above typical amplitudes, 0, and squares that wrap.
    const int32_t kind = rng.Range(0, 5);
    s.threshold = kind == 0 ? 0 : (kind == 1 ? rng.Range(46341, 70000) : rng.Range(0, 400));
    s.sensitivity = rng.Range(0, 15);
    s.perBlock = rng.Range(0, 1);
    return s;
}

TEST(FusedRemovalPath, MatchesTheChainOnRandomFramesAndGeometries) {
    TestRng rng(0x5EEDF05Eull);
    Checked checked;
    for (int32_t i = 0; i < 260; ++i) {
        FrameRun run{};
        if (i < 230) {
            run.w = rng.Range(1, 90);
            run.h = rng.Range(1, 40);
            // Strides from below W4 (nothing may happen) to spare columns.
            run.maxW = run.w + rng.Range(0, 9);
            if (run.maxW < 1) run.maxW = 1;
        } else {
            const int32_t widths[] = {1920, 1917, 1366, 733, 3840, 722};
            run.w = widths[i % 6];
            run.h = rng.Range(8, 24);
            run.maxW = run.w + rng.Range(0, 13);
        }
        const size_t pixels = static_cast<size_t>(run.h + 1) * run.maxW;
        run.temp = RandomPixels(rng, pixels);
        // One to three frames: the same settings (tables cached), or a slider,
        // the channel or the mode changed between them.
        const int32_t frames = rng.Range(1, 3);
        FilterSettings s = RandomSettings(rng);
        for (int32_t f = 0; f < frames; ++f) {
            if (f > 0 && rng.Range(0, 1) == 0) s = RandomSettings(rng);
            run.settings.push_back(s);
            run.frames.push_back(CarrierFrame(rng, run.w, run.h, run.maxW, s));
        }
        const std::string what = "case " + std::to_string(i) + " w=" + std::to_string(run.w) +
                                 " h=" + std::to_string(run.h) +
                                 " maxW=" + std::to_string(run.maxW);
        CheckRun(run, what, &checked);
        if (HasFatalFailure()) return;
    }
    // Most runs remove something; a comparison of unchanged frames proves little.
    EXPECT_GT(checked.changed, checked.runs / 2) << checked.changed << " of " << checked.runs;
}

// Block mode's band bookkeeping: each band's windows cover two half bands
// and, for an odd window height, the first row of the half band after them;
// rows below the last window still count for the estimate. Each case is a
// window size (periods from the sliders) and heights around the smallest
// that gives two bands.
struct BandGeometry {
    const char* name;
    int32_t hFreq, vFreq;  // periodX = 131072 / hFreq, periodY likewise
    int32_t w, h, maxW;
};

class BlockBandTest : public ::testing::TestWithParam<BandGeometry> {};

TEST_P(BlockBandTest, SameFrameAsTheChain) {
    const BandGeometry& c = GetParam();
    TestRng rng(0xBA4Dull + static_cast<uint64_t>(c.vFreq) * 7 + static_cast<uint64_t>(c.h));
    FilterSettings s{};
    s.hCoarse = c.hFreq / 256;
    s.hFine = c.hFreq % 256;
    s.vCoarse = c.vFreq / 256;
    s.vFine = c.vFreq % 256;
    s.perBlock = 1;
    for (int32_t channel = 0; channel < 3; ++channel) {
        s.channel = channel;
        FrameRun run{c.w, c.h, c.maxW,
                     {},  {},  RandomPixels(rng, static_cast<size_t>(c.h + 1) * c.maxW)};
        run.settings = {s, s};
        run.frames = {CarrierFrame(rng, c.w, c.h, c.maxW, s),
                      CarrierFrame(rng, c.w, c.h, c.maxW, s)};
        CheckRun(run, std::string(c.name) + " channel " + std::to_string(channel), nullptr);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockBandTest,
    ::testing::Values(
        // windowRows 2 (bandRows 1, no extra row): h 4 is the least for two bands.
        BandGeometry{"Rows2Least", 32768, 65536, 20, 4, 20},
        BandGeometry{"Rows2Tall", 32768, 65536, 21, 9, 24},
        // windowRows 3: bands of one row, each window reaching one row further.
        BandGeometry{"Rows3Least", 32768, 43690, 24, 5, 24},
        BandGeometry{"Rows3Tall", 32768, 43690, 23, 12, 29},
        // windowRows 5 (bandRows 2 plus the extra row), 7 (3 plus 1), 6 (even).
        BandGeometry{"Rows5", 26214, 26214, 30, 8, 32},
        BandGeometry{"Rows5NextBand", 26214, 26214, 30, 9, 32},
        BandGeometry{"Rows7", 18724, 18724, 45, 11, 45},
        BandGeometry{"Rows6", 21845, 21845, 37, 10, 41},
        // Odd windowPairs (periodX 10: windows of 10 pixels stepping by 6),
        // negative frequencies, and rows left below the last window.
        BandGeometry{"OddPairs", 13107, -18724, 40, 30, 44},
        BandGeometry{"WideRowsLeftBelow", -9362, 10082, 1926, 40, 1933},
        // One band too few (zero map), and windows one pixel too wide.
        BandGeometry{"OneBand", 32768, 26214, 24, 7, 24},
        BandGeometry{"OneWindowAcross", 16384, 32768, 12, 12, 12}),
    [](const ::testing::TestParamInfo<BandGeometry>& info) {
        return std::string(info.param.name);
    });

// Half a turn per two pixels both ways: the tables hold exactly 2048, 0,
// -2048, 0 along x + y, so a channel a + i cos + q sin has the estimate (i, q).
int16_t ExactCarrier(int32_t x, int32_t y, int32_t a, int32_t i, int32_t q) {
    static const int32_t kCos[4] = {1, 0, -1, 0};
    static const int32_t kSin[4] = {0, 1, 0, -1};
    const int32_t t = (x + y) % 4;
    const int32_t v = a + i * kCos[t] + q * kSin[t];
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

struct EdgeCase {
    const char* name;
    int32_t w, h, maxW;
    int32_t perBlock, channel, threshold;
    int32_t i, q;  // the exact carrier's amplitudes
    bool changes;  // whether the frame is expected to change
};

class FusedEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(FusedEdgeTest, SameFrameAsTheChain) {
    const EdgeCase& c = GetParam();
    TestRng rng(0xED6Eull + static_cast<uint64_t>(c.w) * 131 + static_cast<uint64_t>(c.threshold));
    FilterSettings s{c.channel, 128, 0, 128, 0, c.threshold, 0, 8, c.perBlock, 0, 0, 0};
    FrameRun run{c.w, c.h, c.maxW,
                 {},  {},  RandomPixels(rng, static_cast<size_t>(c.h + 1) * c.maxW)};
    std::vector<PixelYC> frame = RandomPixels(rng, static_cast<size_t>(c.h + 1) * c.maxW);
    for (int32_t y = 0; y < c.h; ++y) {
        for (int32_t x = 0; x < c.w; ++x) {
            Component(frame[static_cast<size_t>(y) * c.maxW + x], c.channel) =
                ExactCarrier(x, y, 0, c.i, c.q);
        }
    }
    // Twice: the second frame finds the scratch as the first one left it.
    run.frames = {frame, frame};
    run.settings = {s, s};
    CheckRun(run, c.name, nullptr);
    const Result got = Process(&DefaultKernelContext().filter, run);
    const bool changed =
        std::memcmp(got.frames[0].data(), frame.data(), frame.size() * sizeof(PixelYC)) != 0;
    EXPECT_EQ(changed, c.changes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FusedEdgeTest,
    ::testing::Values(
        // W4 > maxW: the correlators return 0; in block mode threshold 0 still
        // passes and the map is built over products this frame did not write.
        EdgeCase{"BlockPaddedWidthBeyondStride", 6, 9, 7, 1, 0, 0, 300, 200, false},
        EdgeCase{"WholePaddedWidthBeyondStride", 6, 9, 7, 0, 0, 0, 300, 200, false},
        // S = i*i + q*q: block mode subtracts at S >= limit, whole frame at S > limit.
        EdgeCase{"BlockThresholdEqual", 24, 12, 27, 1, 1, 5, 3, 4, true},
        EdgeCase{"WholeThresholdEqual", 24, 12, 27, 0, 1, 5, 3, 4, false},
        EdgeCase{"WholeThresholdBelow", 24, 12, 27, 0, 2, 4, 3, 4, true},
        EdgeCase{"BlockThresholdAbove", 24, 12, 27, 1, 2, 6, 3, 4, false},
        // (-32768, -32768) gives S = -2^31: below every limit.
        EdgeCase{"WholeMinimumPair", 32, 8, 32, 0, 0, 0, -32768, -32768, false},
        EdgeCase{"BlockMinimumPair", 32, 8, 33, 1, 0, 0, -32768, -32768, false},
        // Odd width, the spare columns between w and W4 and beyond.
        EdgeCase{"WholeOddWidth", 37, 10, 45, 0, 2, 0, 900, -700, true},
        EdgeCase{"BlockOddWidth", 37, 10, 45, 1, 1, 0, 900, -700, true},
        EdgeCase{"WideRowSaturating", 1917, 6, 1930, 0, 0, 0, 30000, -30000, true}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace fused

// ===========================================================================
// Allocation failure at every request a frame makes, on every path of
// FilterFrame: a failed EnsureBuffers leaves the frame and the scratch as they
// were with result 0 and holds nothing; a failure inside ShowSpectrum
// (matrix, column buffer, FFT tables) leaves no allocation and no table behind;
// and in every case the next frame comes out bit for bit as on a state that
// never failed, with freshly built carrier tables.
namespace faults {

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
    Clean c{FilterFrame(DefaultKernelContext().filter, st, s, im.View()), im.edit, 0};
    c.allocations = AllocCount() - before;
    ReleaseWorkBuffers(st);
    return c;
}

class FaultInjection : public EngineStateTest<::testing::TestWithParam<PathCase>> {
  protected:
    void TearDown() override {
        EngineStateTest::TearDown();
        EXPECT_EQ(FftTableLength(), 0);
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
        const FrameOutcome out = FilterFrame(DefaultKernelContext().filter, st, s, im.View());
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
            OverlayCarrier(DefaultKernelContext().filter.views, s, im.View(), c.data());
        }
        return im.edit;
    }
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
        const FrameOutcome out = FilterFrame(DefaultKernelContext().filter, st, s, im.View());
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
        ASSERT_EQ(FilterFrame(DefaultKernelContext().filter, st, s, warm.View()).result, 1);
        Poison();
        Images im(kOther, 6);
        const Images before = im;
        SetAllocFailure(n);
        const FrameOutcome out = FilterFrame(DefaultKernelContext().filter, st, s, im.View());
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
    ASSERT_EQ(FilterFrame(DefaultKernelContext().filter, st, s, warm.View()).result, 1);
    for (long n = 1; n <= want.allocations - 3; ++n) {
        SCOPED_TRACE("request " + std::to_string(n));
        Images im(kMain, 5);
        const Images before = im;
        SetAllocFailure(n);
        const long count0 = AllocCount();
        const FrameOutcome out = FilterFrame(DefaultKernelContext().filter, st, s, im.View());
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

}  // namespace faults
