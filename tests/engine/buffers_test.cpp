// Work buffer lifecycle, carrier table caching and the plane transfers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/kernel_context.h"
#include "common/alloc.h"
#include "engine/buffers.h"
#include "engine/kernels.h"
#include "engine/plane.h"
#include "support/fake_host.h"
#include "filter/context.h"
#include "support/engine_state_test.h"
#include "support/reference.h"
#include "support/settings.h"

namespace {

// Outside the table range -2048..2048, so a surviving entry shows that no
// build touched it.
constexpr int16_t kPoison = 0x7777;

// Callers vary the four frequency fields, while threshold and sensitivity stay at 4 and 8. The
// rebuild test changes both of those to show that the tables do not depend on them.
FilterSettings Carrier(int32_t hCoarse, int32_t hFine, int32_t vCoarse, int32_t vFine) {
    FilterSettings s = CarrierSettings(hCoarse, hFine, vCoarse, vFine);
    s.threshold = 4;
    s.sensitivity = 8;
    return s;
}

// The low four bits are zero exactly for multiples of 16: 0x1230 passes, 0x1238 leaves 8 and
// fails. Null passes too, so this does not tell whether a buffer is held.
bool IsAligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

// Tells a rebuild from a cache hit by the table contents, since UpdateCarrierTables returns 0 for
// both. Poison marks the entries; afterwards StillPoisoned shows that no build ran, and
// TablesCurrent that a complete and correct one did.
class BufferLifecycleTest : public EngineStateTest<> {
  protected:
    // The two results use opposite conventions: ensure is 1 on success and 0 on failure, while
    // update is 0 on success, skipped builds included, and 1 when there are no tables.
    struct FrameSteps {
        int ensure;
        int update;
        long allocations;
    };
    // Steps 1 and 2 of a frame: buffers, then tables.
    FrameSteps Frame(const FilterSettings& s, int32_t w, int32_t h, int32_t maxW) {
        // The counter is read around EnsureBuffers alone, so the table update cannot add to the
        // figure. Failed requests are counted as well.
        const long before = AllocCount();
        FrameSteps r{};
        r.ensure = EnsureBuffers(st, h, maxW);
        r.allocations = AllocCount() - before;
        // Runs even when ensure returned 0. The buffers are gone by then, and the failure test
        // expects 1 here.
        r.update = UpdateCarrierTables(DefaultKernelContext().filter.engine, st, s, w, h, maxW);
        return r;
    }

    void Poison(int32_t h, int32_t maxW) {
        // The cast comes before the product, so it is computed in size_t. The arguments must be
        // the geometry of the buffers now held; a larger one would write past their end.
        const size_t n = static_cast<size_t>(h) * maxW;
        for (size_t x = 0; x < n; ++x) {
            st.buffers.cosTable[x] = kPoison;
            st.buffers.sinTable[x] = kPoison;
        }
    }
    // A single changed entry gives false, so a partial build counts as a build. A table with no
    // entries gives true.
    bool StillPoisoned(int32_t h, int32_t maxW) const {
        const size_t n = static_cast<size_t>(h) * maxW;
        for (size_t x = 0; x < n; ++x) {
            if (st.buffers.cosTable[x] != kPoison || st.buffers.sinTable[x] != kPoison)
                return false;
        }
        return true;
    }
    // Whole tables, columns from w on included, against the reference build.
    ::testing::AssertionResult TablesCurrent(const FilterSettings& s, int32_t w, int32_t h,
                                             int32_t maxW) const {
        const size_t n = static_cast<size_t>(h) * maxW;
        // The extra element keeps data() pointing at real storage when n is 0; the loop does not
        // compare it.
        std::vector<int16_t> c(n + 1), sn(n + 1);
        BuildCarrierTablesReference(HFreq(s), VFreq(s), w, h, maxW, c.data(), sn.data());
        for (size_t x = 0; x < n; ++x) {
            // Stops at the first mismatch. With maxW 8, entry 13 is reported as row 1, column 5.
            if (st.buffers.cosTable[x] != c[x] || st.buffers.sinTable[x] != sn[x]) {
                return ::testing::AssertionFailure()
                       << "entry " << x << " (row " << x / maxW << ", column " << x % maxW
                       << "): cos " << st.buffers.cosTable[x] << " want " << c[x] << ", sin "
                       << st.buffers.sinTable[x] << " want " << sn[x];
            }
        }
        return ::testing::AssertionSuccess();
    }
    // The stride is not among the fields compared here, so a change of maxW alone has to reach the
    // tables through the key reset that comes with a reallocation.
    void ExpectKey(const FilterSettings& s, int32_t w, int32_t h) const {
        EXPECT_EQ(st.key.hFine, s.hFine);
        EXPECT_EQ(st.key.hCoarse, s.hCoarse);
        EXPECT_EQ(st.key.vFine, s.vFine);
        EXPECT_EQ(st.key.vCoarse, s.vCoarse);
        EXPECT_EQ(st.key.w, w);
        EXPECT_EQ(st.key.h, h);
    }
    // Compares with a default CarrierKey, the state before any tables were built and again after a
    // successful reallocation.
    void ExpectInitialKey() const {
        const CarrierKey initial{};
        EXPECT_EQ(st.key.hFine, initial.hFine);
        EXPECT_EQ(st.key.hCoarse, initial.hCoarse);
        EXPECT_EQ(st.key.vFine, initial.vFine);
        EXPECT_EQ(st.key.vCoarse, initial.vCoarse);
        EXPECT_EQ(st.key.w, initial.w);
        EXPECT_EQ(st.key.h, initial.h);
    }
};

// A run of frames; before each frame every table entry is poisoned, so a
// rebuild shows as the tables matching the reference and a skipped build as
// the poison surviving.
struct LifecycleStep {
    const char* what;
    FilterSettings settings;
    int32_t w, h, maxW;
    bool reallocates;
    bool rebuilds;
};

// One engine state runs through the whole list, so what a step should do depends on the step
// before it. Inserting or moving a step can change the expected flags of its successor.
TEST_F(BufferLifecycleTest, RebuildsOnlyWhenKeyOrGeometryChanges) {
    const FilterSettings a = Carrier(10, 7, 3, 200);
    FilterSettings nonKey = a;  // every field the tables do not depend on
    nonKey.channel = 2;
    nonKey.threshold = 99;
    nonKey.quadrant = 3;
    nonKey.sensitivity = 1;
    nonKey.perBlock = 1;
    nonKey.showPhase = 1;
    FilterSettings b = a;
    b.hFine = 8;
    FilterSettings c = b;
    c.hCoarse = 11;
    FilterSettings d = c;
    d.vFine = 0;
    FilterSettings e = d;
    e.vCoarse = -2;
    FilterSettings sameFreq = e;  // hFreq unchanged, but the key compares the fields
    // One coarse step weighs as much as 256 fine ones: 11 * 256 + 8 and 10 * 256 + 264 both give
    // 2824.
    sameFreq.hCoarse = e.hCoarse - 1;
    sameFreq.hFine = e.hFine + 256;
    ASSERT_EQ(HFreq(sameFreq), HFreq(e));

    // The two flags are reallocates and rebuilds. Going from maxW 8 to 12 needs 48 entries instead
    // of 32, so it sets both. Shrinking w from 8 to 5 fits the same memory but still rebuilds,
    // because columns 5 to 7 turn into padding.
    const std::vector<LifecycleStep> steps = {
        {"first frame", a, 8, 4, 8, true, true},
        {"unchanged", a, 8, 4, 8, false, false},
        {"unchanged again", a, 8, 4, 8, false, false},
        {"only settings outside the key", nonKey, 8, 4, 8, false, false},
        {"only w shrinks", a, 5, 4, 8, false, true},
        {"unchanged after w", a, 5, 4, 8, false, false},
        {"only w grows", a, 8, 4, 8, false, true},
        {"only max_w", a, 8, 4, 12, true, true},
        {"only h", a, 8, 6, 12, true, true},
        {"unchanged after h", a, 8, 6, 12, false, false},
        {"hFine", b, 8, 6, 12, false, true},
        {"hCoarse", c, 8, 6, 12, false, true},
        {"vFine", d, 8, 6, 12, false, true},
        {"vCoarse", e, 8, 6, 12, false, true},
        {"same hFreq, other split", sameFreq, 8, 6, 12, false, true},
        {"unchanged at the end", sameFreq, 8, 6, 12, false, false},
    };
    // Geometry of the buffers held from the previous step. Poisoning with the new step's size
    // would overrun them: at "only max_w" 32 entries are held while the step asks for 48.
    int32_t heldH = 0, heldMaxW = 0;
    for (const LifecycleStep& step : steps) {
        SCOPED_TRACE(step.what);
        // Before the first step there are no tables to poison.
        if (st.buffers.cosTable != nullptr) Poison(heldH, heldMaxW);
        const FrameSteps r = Frame(step.settings, step.w, step.h, step.maxW);
        ASSERT_EQ(r.ensure, 1);
        ASSERT_EQ(r.update, 0);
        // The cosine table, the sine table and the block map are replaced together, hence three
        // requests or none.
        EXPECT_EQ(r.allocations, step.reallocates ? 3 : 0);
        EXPECT_EQ(st.buffers.allocMaxW, step.maxW);
        EXPECT_EQ(st.buffers.allocH, step.h);
        EXPECT_TRUE(IsAligned16(st.buffers.cosTable));
        EXPECT_TRUE(IsAligned16(st.buffers.sinTable));
        EXPECT_TRUE(IsAligned16(st.buffers.blockMap));
        if (step.rebuilds) {
            EXPECT_TRUE(TablesCurrent(step.settings, step.w, step.h, step.maxW));
        } else {
            // In this list a step without a rebuild has no reallocation either, so its geometry
            // equals the one that was poisoned.
            EXPECT_TRUE(StillPoisoned(step.h, step.maxW)) << "tables were rebuilt";
        }
        ExpectKey(step.settings, step.w, step.h);
        heldH = step.h;
        heldMaxW = step.maxW;
    }
}

TEST_F(BufferLifecycleTest, SuccessfulReallocationResetsTheKey) {
    const FilterSettings a = Carrier(64, 0, 0, 0);
    ASSERT_EQ(Frame(a, 8, 4, 8).ensure, 1);
    ExpectKey(a, 8, 4);
    // The height goes from 4 to 5. The key is checked before the next table update, which shows
    // that EnsureBuffers itself resets it.
    ASSERT_EQ(EnsureBuffers(st, 5, 8), 1);
    ExpectInitialKey();
    // Nothing reallocated: the key stays.
    ASSERT_EQ(UpdateCarrierTables(DefaultKernelContext().filter.engine, st, a, 8, 5, 8), 0);
    ASSERT_EQ(EnsureBuffers(st, 5, 8), 1);
    ExpectKey(a, 8, 5);
}

// The update does not allocate for itself. It returns 1 and leaves the key alone, so a later frame
// cannot mistake this call for a build.
TEST_F(BufferLifecycleTest, UpdateWithoutTablesReportsMissingAndKeepsKey) {
    EXPECT_EQ(UpdateCarrierTables(DefaultKernelContext().filter.engine, st, Carrier(1, 2, 3, 4), 8, 4, 8),
              1);
    ExpectInitialKey();
    ExpectNoBuffers();
}

// After a release the recorded geometry and key still describe the old buffers, so neither can
// show whether memory is held; the null pointers do that.
TEST_F(BufferLifecycleTest, ReleaseKeepsGeometryAndKeyButNextFrameAllocatesAndRebuilds) {
    const FilterSettings a = Carrier(20, 30, 40, 50);
    ASSERT_EQ(Frame(a, 7, 3, 9).ensure, 1);
    ReleaseWorkBuffers(st);
    ExpectNoBuffers();
    EXPECT_EQ(LiveAllocations(), live0);
    EXPECT_EQ(st.buffers.allocMaxW, 9);
    EXPECT_EQ(st.buffers.allocH, 3);
    ExpectKey(a, 7, 3);
    ReleaseWorkBuffers(st);  // a second release is harmless
    // The key still matches these settings, yet the result is 1: missing tables must be noticed
    // even when the key would allow a skip.
    EXPECT_EQ(UpdateCarrierTables(DefaultKernelContext().filter.engine, st, a, 7, 3, 9), 1);

    const long before = AllocCount();
    // Height 3 and stride 9 equal the recorded geometry, so a comparison of sizes alone would skip
    // the allocation and leave null tables.
    ASSERT_EQ(EnsureBuffers(st, 3, 9), 1);
    EXPECT_EQ(AllocCount() - before, 3);
    ExpectInitialKey();
    ASSERT_EQ(UpdateCarrierTables(DefaultKernelContext().filter.engine, st, a, 7, 3, 9), 0);
    EXPECT_TRUE(TablesCurrent(a, 7, 3, 9));
}

// The n-th of the three requests fails.
class BufferFailureTest : public BufferLifecycleTest, public ::testing::WithParamInterface<int> {};

// Starts with nothing held, so the recorded geometry must stay at its initial -1. Whichever
// request fails, the blocks obtained by the other two have to be given back, which the live count
// checks.
TEST_P(BufferFailureTest, FirstFrameFailureHoldsNothing) {
    SetAllocFailure(GetParam());
    const long before = AllocCount();
    EXPECT_EQ(EnsureBuffers(st, 4, 8), 0);
    EXPECT_EQ(AllocCount() - before, 3) << "all three requests are made";
    ExpectNoBuffers();
    EXPECT_EQ(LiveAllocations(), live0);
    EXPECT_EQ(st.buffers.allocMaxW, -1);
    EXPECT_EQ(st.buffers.allocH, -1);
    EXPECT_EQ(UpdateCarrierTables(DefaultKernelContext().filter.engine, st, Carrier(1, 0, 1, 0), 8, 4, 8),
              1);
    ExpectInitialKey();
}

// Covers the return to an old geometry after a failed change: recorded size and key both match
// again, but the memory is new and its contents are not valid tables.
TEST_P(BufferFailureTest, FailureThenSuccessWithPreviousGeometryRebuilds) {
    const FilterSettings a = Carrier(64, 0, 85, 85);
    ASSERT_EQ(Frame(a, 8, 4, 8).ensure, 1);
    ASSERT_TRUE(TablesCurrent(a, 8, 4, 8));
    Poison(4, 8);  // so that memory handed out again cannot pass for a build

    // The count starts at this call, so the three earlier requests do not use it up. The failure
    // strikes once, and the later EnsureBuffers succeeds without clearing it.
    SetAllocFailure(GetParam());
    // Height 6 instead of 4 forces new buffers. The old ones are not kept as a fallback when this
    // fails.
    const FrameSteps failed = Frame(a, 8, 6, 8);
    EXPECT_EQ(failed.ensure, 0);
    EXPECT_EQ(failed.update, 1);
    EXPECT_EQ(failed.allocations, 3);
    ExpectNoBuffers();
    EXPECT_EQ(LiveAllocations(), live0);
    EXPECT_EQ(st.buffers.allocMaxW, 8);  // only a success records the geometry
    EXPECT_EQ(st.buffers.allocH, 4);
    ExpectKey(a, 8, 4);

    // Same geometry and settings as the key: still a fresh allocation and a build.
    const long before = AllocCount();
    ASSERT_EQ(EnsureBuffers(st, 4, 8), 1);
    EXPECT_EQ(AllocCount() - before, 3);
    // Without this reset the update below would find its key unchanged, skip the build and leave
    // the new tables unfilled.
    ExpectInitialKey();
    ASSERT_EQ(UpdateCarrierTables(DefaultKernelContext().filter.engine, st, a, 8, 4, 8), 0);
    EXPECT_TRUE(TablesCurrent(a, 8, 4, 8));
}

INSTANTIATE_TEST_SUITE_P(EachRequest, BufferFailureTest, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return "Request" + std::to_string(info.param); });

struct OversizeCase {
    const char* name;
    int32_t h, maxW;
};

class OversizeTest : public BufferLifecycleTest,
                     public ::testing::WithParamInterface<OversizeCase> {};

// Entry counts that do not fit 32 bits must fail, not wrap into a small block;
// the buffers held before are released and the recorded geometry stays.
TEST_P(OversizeTest, FailsCleanly) {
    const OversizeCase& c = GetParam();
    const FilterSettings a = Carrier(3, 0, 3, 0);
    ASSERT_EQ(Frame(a, 8, 4, 8).ensure, 1);
    // Buffers for 8 by 4 are held at this point, so the checks that follow also prove that a
    // rejected size releases them.
    EXPECT_EQ(EnsureBuffers(st, c.h, c.maxW), 0);
    ExpectNoBuffers();
    EXPECT_EQ(LiveAllocations(), live0);
    EXPECT_EQ(st.buffers.allocMaxW, 8);
    EXPECT_EQ(st.buffers.allocH, 4);
    EXPECT_EQ(UpdateCarrierTables(DefaultKernelContext().filter.engine, st, a, c.maxW, c.h, c.maxW), 1);
    // The next ordinary frame recovers.
    ASSERT_EQ(Frame(a, 8, 4, 8).ensure, 1);
    EXPECT_TRUE(TablesCurrent(a, 8, 4, 8));
}

// 46341 squared is 2147488281, just 4633 above 2^31. 100000 squared is 10^10, which cut to 32 bits
// would be 1410065408, a positive count that looks plausible but is far too small. The negative
// cases must fail as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, OversizeTest,
    ::testing::Values(OversizeCase{"Square100000", 100000, 100000},
                      OversizeCase{"ProductIs2Pow32", 65536, 65536},  // wraps to 0
                      OversizeCase{"ProductIs2Pow31", 32768, 65536},  // wraps negative
                      OversizeCase{"JustAbove2Pow31", 46341, 46341},
                      OversizeCase{"NegativeHeight", -1, 8}, OversizeCase{"NegativeStride", 8, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// With w 0 each of the 32 entries lies at or beyond w and is therefore zero. The second frame
// shows that a width of 0 is cached like any other.
TEST_F(BufferLifecycleTest, ZeroWidthBuildsZeroRowsAndRecordsKey) {
    const FilterSettings a = Carrier(64, 0, 64, 0);
    const FrameSteps r = Frame(a, 0, 4, 8);
    ASSERT_EQ(r.ensure, 1);
    ASSERT_EQ(r.update, 0);
    for (int32_t x = 0; x < 4 * 8; ++x) {
        EXPECT_EQ(st.buffers.cosTable[x], 0);
        EXPECT_EQ(st.buffers.sinTable[x], 0);
    }
    ExpectKey(a, 0, 4);
    Poison(4, 8);
    ASSERT_EQ(Frame(a, 0, 4, 8).update, 0);
    EXPECT_TRUE(StillPoisoned(4, 8));
}

// A table of no entries still gets non-null pointers, because null means that nothing is held.
// Otherwise the second frame would allocate again.
TEST_F(BufferLifecycleTest, ZeroHeightHoldsBuffersAndRecordsKey) {
    const FilterSettings a = Carrier(64, 0, 64, 0);
    const FrameSteps r = Frame(a, 8, 0, 8);
    ASSERT_EQ(r.ensure, 1);
    EXPECT_NE(st.buffers.cosTable, nullptr);
    EXPECT_NE(st.buffers.sinTable, nullptr);
    EXPECT_NE(st.buffers.blockMap, nullptr);
    ASSERT_EQ(r.update, 0);
    ExpectKey(a, 8, 0);
    EXPECT_EQ(Frame(a, 8, 0, 8).allocations, 0);
}

// ---------------------------------------------------------------------------
// Plane transfer.

struct TransferCase {
    const char* name;
    int32_t w, h, maxW, maxH;
};

// Runs on a frame of maxW by maxH pixels of which w by h are visible. The surplus on the right and
// below lets the tests detect writes outside the visible area.
class PlaneTransferTest : public ::testing::TestWithParam<std::tuple<TransferCase, int>> {
  protected:
    void SetUp() override {
        c = std::get<0>(GetParam());
        channel = std::get<1>(GetParam());
        // The seed comes from the case and the channel, so a failing case gets the same pixels on
        // the next run.
        TestRng rng(static_cast<uint64_t>(c.w * 131 + c.h * 7 + c.maxW + channel));
        const size_t pixels = static_cast<size_t>(c.maxW) * c.maxH;
        frame.resize(pixels);
        temp.resize(pixels);
        for (size_t x = 0; x < pixels; ++x) {
            frame[x] = PixelYC{Any(rng), Any(rng), Any(rng)};
            temp[x] = PixelYC{Any(rng), Any(rng), Any(rng)};
        }
        // The extremes must pass through bit for bit.
        if (c.w > 0 && c.h > 0) {
            reinterpret_cast<int16_t*>(&frame[0])[channel] = -32768;
            // With w 1 this is the same pixel as above, so 32767 replaces -32768 in that case.
            reinterpret_cast<int16_t*>(&frame[c.w - 1])[channel] = 32767;
        }
    }
    static int16_t Any(TestRng& rng) { return static_cast<int16_t>(rng.Range(-32768, 32767)); }
    // Treats a pixel as three consecutive int16_t values, so ch must be 0, 1 or 2.
    static int16_t Component(const PixelYC& p, int ch) {
        return reinterpret_cast<const int16_t*>(&p)[ch];
    }
    // The plane reuses the pixel buffer as a flat array with three slots per pixel. Extracted
    // values are packed one per slot with a stride of maxW, so they lie within the first third.
    int16_t* Slots() { return reinterpret_cast<int16_t*>(temp.data()); }

    TransferCase c{};
    int channel = 0;
    std::vector<PixelYC> frame, temp;
};

TEST_P(PlaneTransferTest, ExtractCopiesOnlyTheVisibleChannelAndStoreRestoresTheFrame) {
    for (const KernelSet& ks : KernelSets()) {
        SCOPED_TRACE(ks.name);
        const std::vector<PixelYC> frame0 = frame;
        const std::vector<PixelYC> temp0 = temp;
        const int16_t* before = reinterpret_cast<const int16_t*>(temp0.data());
        ExtractPlane(c.w, c.h, c.maxW, Slots(), frame.data(), channel);
        // All slots are checked, including the two thirds past the plane. In "Narrow" that is 96
        // slots, of which 0 to 4, 8 to 12 and 16 to 20 may change.
        const size_t slots = 3 * temp.size();
        for (size_t n = 0; n < slots; ++n) {
            const size_t r = n / c.maxW, j = n % c.maxW;
            // The row test also keeps frame0[n] in range: n runs to three times the pixel count,
            // but a visible row lies inside the frame.
            if (r < static_cast<size_t>(c.h) && j < static_cast<size_t>(c.w)) {
                ASSERT_EQ(Slots()[n], Component(frame0[n], channel)) << "plane slot " << n;
            } else {
                ASSERT_EQ(Slots()[n], before[n]) << "slot " << n << " outside the copied area";
            }
        }
        // The extraction must leave its source alone. This has to be checked before the store,
        // which writes to the frame.
        EXPECT_EQ(std::memcmp(frame.data(), frame0.data(), frame.size() * sizeof(PixelYC)), 0);
        StorePlane(c.w, c.h, c.maxW, frame.data(), Slots(), channel);
        EXPECT_EQ(std::memcmp(frame.data(), frame0.data(), frame.size() * sizeof(PixelYC)), 0)
            << "extract then store must leave the frame bit-identical";
        // Brings back the random slots, so the next pass again starts with a plane that differs
        // from the frame.
        temp = temp0;
    }
}

// Here the slots hold random values unrelated to the frame, so a store that wrote nothing would be
// noticed, which the round trip above cannot do.
TEST_P(PlaneTransferTest, StoreWritesOnlyTheChannelBelowW) {
    for (const KernelSet& ks : KernelSets()) {
        SCOPED_TRACE(ks.name);
        const std::vector<PixelYC> frame0 = frame;
        const std::vector<PixelYC> temp0 = temp;
        StorePlane(c.w, c.h, c.maxW, frame.data(), Slots(), channel);
        for (size_t n = 0; n < frame.size(); ++n) {
            const size_t r = n / c.maxW, j = n % c.maxW;
            const bool visible = r < static_cast<size_t>(c.h) && j < static_cast<size_t>(c.w);
            for (int ch = 0; ch < 3; ++ch) {
                // The other two components of a visible pixel, and all three of a pixel outside
                // the area, must keep their old values.
                const int16_t want =
                    visible && ch == channel ? Slots()[n] : Component(frame0[n], ch);
                ASSERT_EQ(Component(frame[n], ch), want)
                    << "pixel " << n << " (row " << r << ", column " << j << ") component " << ch;
            }
        }
        EXPECT_EQ(std::memcmp(temp.data(), temp0.data(), temp.size() * sizeof(PixelYC)), 0);
        frame = frame0;
    }
}

// Six geometries times three channels give 18 cases. "FullStride" has no surplus at all, and the
// two zero cases expect that nothing is written.
INSTANTIATE_TEST_SUITE_P(
    Geometries, PlaneTransferTest,
    ::testing::Combine(::testing::Values(TransferCase{"Narrow", 5, 3, 8, 4},
                                         TransferCase{"FullStride", 7, 5, 7, 5},
                                         TransferCase{"OnePixel", 1, 1, 3, 2},
                                         TransferCase{"Wide", 37, 4, 40, 6},
                                         TransferCase{"ZeroWidth", 0, 3, 4, 3},
                                         TransferCase{"ZeroHeight", 4, 0, 4, 2}),
                       ::testing::Values(0, 1, 2)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_Channel" +
               std::to_string(std::get<1>(info.param));
    });

}  // namespace
