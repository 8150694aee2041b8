// Inputs that once met undefined behaviour, kept as ordinary cases: under the
// sanitizer build (`./build.sh test`) they fail again if the fault returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/intops.h"
#include "engine/kernels.h"
#include "support/reference.h"

namespace {

// No rows and a width within 3 of 2^31: rounding the width up to W4 overflowed
// a signed 32-bit int. The walks must cover nothing, under every set.
class ExtremeWidth : public ::testing::TestWithParam<CpuSet> {};

TEST_P(ExtremeWidth, NoRowsNoTouch) {
    const EngineKernels k = EngineKernelsFor(CpuFlagsUpTo(GetParam()));
    const int32_t widths[] = {INT32_MAX, INT32_MAX - 1, INT32_MAX - 2, INT32_MAX - 3,
                              INT32_MAX - 4};
    std::vector<int16_t> scratch(12, 0x1234), cosT(4, 2048), sinT(4, -2048);
    std::vector<PixelYC> frame(4, PixelYC{1, 2, 3});
    for (const int32_t w : widths) {
        SCOPED_TRACE("w " + std::to_string(w));
        EXPECT_EQ(k.correlateFrame(w, 0, INT32_MAX, scratch.data(), cosT.data(), sinT.data()), 0u);
        EXPECT_EQ(CorrelateLocal(w, 0, INT32_MAX, scratch.data(), cosT.data(), sinT.data()), 0u);
        SubtractCarrier(w, 0, INT32_MAX, PackIq(300, -300), scratch.data(), cosT.data(),
                        sinT.data());
        SubtractMapped(w, 0, INT32_MAX, scratch.data(), cosT.data(), sinT.data());
        ExtractPlane(w, 0, INT32_MAX, scratch.data(), frame.data(), 1);
        StorePlane(w, 0, INT32_MAX, frame.data(), scratch.data(), 2);
        for (int16_t v : scratch) EXPECT_EQ(v, 0x1234);
        for (const PixelYC& p : frame) EXPECT_TRUE(p.y == 1 && p.cb == 2 && p.cr == 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, ExtremeWidth,
                         ::testing::Values(kCpuC, kCpuSse2, kCpuAvx2, kCpuNeon),
                         [](const ::testing::TestParamInfo<CpuSet>& info) {
                             return std::string(CpuSetName(info.param));
                         });

}  // namespace
