// The host-facing pieces that need no Windows: descriptor, naming rule, title.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/kernel_context.h"
#include "filter/filter_frame.h"
#include "version.h"
#include "shell/callbacks.h"
#include "shell/descriptor.h"
#include "shell/naming.h"
#include "shell/title.h"
#include "support/cp932.h"

namespace {

using testsupport::Cp932;

// The filter's name as the host lists it.
const std::string kName = Cp932("ビートノイズ低減");

// The descriptor is handed out as one shared object, so a second call has to return the same
// address.
TEST(Descriptor, CarriesExactlyTheRegisteredFields) {
    const aviutl::FILTER_DLL* d = FilterDescriptor();
    EXPECT_EQ(d, FilterDescriptor());
    EXPECT_EQ(d->flag, 0x40000);
    // For two C strings gtest compares addresses, not characters, so the text itself needs the
    // std::string comparison that follows.
    EXPECT_EQ(d->name, gDisplayName);
    EXPECT_EQ(std::string(d->name), kName);
    // These two are ASSERTs because the loops below index 8 sliders and 4 check boxes. A smaller
    // count has to end the test before the arrays are read.
    ASSERT_EQ(d->track_n, 8);
    ASSERT_EQ(d->check_n, 4);
    const char* captions[8] = {"CH", "H粗", "H微", "V粗", "V微", "閾値", "象限", "感度"};
    // The same defaults stand in FakeHost::track (threshold 4, sensitivity 8), so a change here
    // has to be made there as well.
    const int32_t def[8] = {0, 0, 0, 0, 0, 4, 0, 8};
    const int32_t lo[8] = {0, -256, -256, -256, -256, 0, 0, 0};
    const int32_t hi[8] = {2, 256, 256, 256, 256, 256, 3, 16};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::string(d->track_name[i]), Cp932(captions[i])) << captions[i];
        EXPECT_EQ(d->track_default[i], def[i]) << i;
        EXPECT_EQ(d->track_s[i], lo[i]) << i;
        EXPECT_EQ(d->track_e[i], hi[i]) << i;
    }
    const char* checks[4] = {"ブロック毎に処理", "周期表示", "周波数表示", "位相も表示する"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::string(d->check_name[i]), Cp932(checks[i])) << checks[i];
        EXPECT_EQ(d->check_default[i], 0) << i;
    }
    EXPECT_EQ(d->func_proc, &ProcessFrame);
    EXPECT_EQ(d->func_exit, &ReleaseBuffers);
    EXPECT_EQ(d->func_init, nullptr);
    EXPECT_EQ(d->func_update, nullptr);
    EXPECT_EQ(d->func_WndProc, nullptr);
    // A std::string built from a null pointer is undefined behaviour, so a missing text must stop
    // the test here.
    ASSERT_NE(d->information, nullptr);
    // With a start position of 0, rfind can match only at index 0, which makes this a "starts with
    // the filter's name" check. The version may stand anywhere in the text.
    EXPECT_EQ(std::string(d->information).rfind(kName, 0), 0u);
    EXPECT_NE(std::string(d->information).find(VELMORA_VERSION), std::string::npos);
}

// The strings hold the raw bytes passed to the rule. The stem is the file name up to its last dot,
// and expected is the whole resulting name, not just the suffix.
struct NamingCase {
    std::string fileName;
    std::string stem;
    std::string expected;
};

class NamingRule : public ::testing::TestWithParam<NamingCase> {};

TEST_P(NamingRule, AppendsTheStemsLastByte) {
    char name[kDisplayNameSize] = {};
    // The copy brings no terminator; the zero-filled buffer supplies it, as long as kName is
    // shorter than kDisplayNameSize.
    std::memcpy(name, kName.data(), kName.size());
    ApplyNamingRule(name, GetParam().fileName.c_str(), GetParam().stem.c_str());
    EXPECT_EQ(std::string(name), GetParam().expected);
}

// Only the exact, case-sensitive name "velmora.auf" leaves the display name bare. "Velmora.auf"
// and "velmora.AUF" both get an "a", the last byte of their stems.
INSTANTIATE_TEST_SUITE_P(Files, NamingRule,
                         ::testing::Values(NamingCase{"velmora.auf", "velmora", kName},
                                           NamingCase{"velmora2.auf", "velmora2", kName + "2"},
                                           NamingCase{"velmora_b.auf", "velmora_b", kName + "b"},
                                           NamingCase{"Velmora.auf", "Velmora", kName + "a"},
                                           NamingCase{"velmora.AUF", "velmora", kName + "a"},
                                           NamingCase{"x.y.auf", "x.y", kName + "y"},
                                           // a stem ending in a double-byte character gives its
                                           // second byte (表 is 0x95 0x5c in cp932)
                                           NamingCase{Cp932("velmora表.auf"), Cp932("velmora表"),
                                                      kName + "\x5c"},
                                           // no stem: nothing to append
                                           NamingCase{".auf", "", kName}));

TEST(NamingRule, NeverOutgrowsTheBuffer) {
    char name[kDisplayNameSize];
    std::memset(name, 'n', sizeof name - 1);
    name[kDisplayNameSize - 1] = '\0';
    // The buffer is already full and "z.auf" does call for a suffix, so the extra byte has to be
    // dropped and the terminator kept.
    ApplyNamingRule(name, "z.auf", "z");
    EXPECT_EQ(std::strlen(name), static_cast<size_t>(kDisplayNameSize - 1));
}

struct TitleCase {
    int32_t squared;
    std::string digits;
};

class TitleReadout : public ::testing::TestWithParam<TitleCase> {};

// The amplitude is the square root rounded to the nearest integer: 30 gives 5.48 and shows 5, 31
// gives 5.57 and shows 6. The largest int32 gives 46340.95, shown as 46341, and a negative square
// shows 0.
TEST_P(TitleReadout, ShowsTheRoundedAmplitude) {
    char title[kTitleSize];
    FormatTitle(title, kName.c_str(), AmplitudeFromSquared(GetParam().squared));
    EXPECT_EQ(std::string(title), kName + Cp932(" 振幅:") + GetParam().digits);
}

INSTANTIATE_TEST_SUITE_P(Amplitudes, TitleReadout,
                         ::testing::Values(TitleCase{0, "0"}, TitleCase{1, "1"}, TitleCase{2, "1"},
                                           TitleCase{3, "2"}, TitleCase{25, "5"},
                                           TitleCase{16, "4"}, TitleCase{30, "5"},
                                           TitleCase{31, "6"}, TitleCase{2147483647, "46341"},
                                           TitleCase{-2147483647 - 1, "0"}));

TEST(TitleReadout, IsCutAt255Bytes) {
    std::string longName(300, 'x');
    char title[kTitleSize];
    // The non-zero fill proves that the terminator at index 255 was written by FormatTitle and was
    // not there beforehand.
    std::memset(title, 0x7f, sizeof title);
    FormatTitle(title, longName.c_str(), 12);
    EXPECT_EQ(std::strlen(title), 255u);
    EXPECT_EQ(title[255], '\0');
    // The buffer still holds the 255 bytes of the long title, so this shorter one compares equal
    // only if it gets its own terminator. The value is the lowest int32, which needs a sign and
    // ten digits.
    FormatTitle(title, kName.c_str(), -2147483647 - 1);
    EXPECT_EQ(std::string(title), kName + Cp932(" 振幅:-2147483648"));
}

}  // namespace

namespace {

// A channel outside 0..2 on the removal path leaves the frame alone instead of
// addressing the neighbouring pixel.
TEST(FrameEntry, ChannelOutsideTheSliderRangeChangesNothing) {
    // The values lie just below the range, just above it and far outside it.
    for (int32_t channel : {-1, 3, 1000}) {
        std::vector<PixelYC> edit(8 * 2, PixelYC{100, 100, 100}), temp(edit.size());
        const std::vector<PixelYC> before = edit;
        EngineState st;
        FilterSettings s{};
        s.channel = channel;
        const FrameOutcome out = FilterFrame(DefaultKernelContext().filter, st, s,
                                             FrameView{edit.data(), temp.data(), 8, 2, 8});
        // The frame still counts as handled, unlike the misfit geometries in the next test, which
        // give result 0.
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.reportTitle, 0);
        EXPECT_EQ(std::memcmp(edit.data(), before.data(), edit.size() * sizeof(PixelYC)), 0)
            << channel;
        ReleaseWorkBuffers(st);
    }
}

}  // namespace

namespace {

// Geometries no host delivers: rows wider than the stride, negative sizes.
TEST(FrameEntry, GeometryThatDoesNotFitItsRowsChangesNothing) {
    struct Geometry {
        int32_t w, h, maxW;
    };
    // The buffers hold 16 pixels. With w 9 and stride 8, row 1 would cover pixels 8 to 16 and so
    // run one past the end.
    for (const Geometry g : {Geometry{9, 2, 8}, Geometry{-1, 2, 8}, Geometry{8, -1, 8}}) {
        std::vector<PixelYC> edit(8 * 2, PixelYC{100, 100, 100}), temp(edit.size());
        const std::vector<PixelYC> before = edit;
        EngineState st;
        FilterSettings s{};
        s.hCoarse = 64;
        // Both modes run on the same EngineState, so the second call also meets whatever the first
        // one left behind.
        for (int32_t perBlock : {0, 1}) {
            s.perBlock = perBlock;
            const FrameOutcome out =
                FilterFrame(DefaultKernelContext().filter, st, s,
                            FrameView{edit.data(), temp.data(), g.w, g.h, g.maxW});
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(std::memcmp(edit.data(), before.data(), edit.size() * sizeof(PixelYC)), 0);
        }
        ReleaseWorkBuffers(st);
    }
}

}  // namespace
