// Aligned blocks: small ones from the C heap, large zero-filled ones mapped in
// whole pages on Linux. Either kind must come back aligned, zero-filled when
// asked, writable over its whole length, counted while live and released by
// AlignedFree, and the injected failure must hit it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/alloc.h"

namespace {

struct BlockCase {
    size_t bytes;
    bool zeroed;
};

class AlignedBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(AlignedBlockTest, AlignedWritableCountedAndReleased) {
    const BlockCase& c = GetParam();
    const long live = LiveAllocations();
    unsigned char* p =
        static_cast<unsigned char*>(c.zeroed ? AlignedCalloc(c.bytes) : AlignedAlloc(c.bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(LiveAllocations(), live + 1);
    if (c.zeroed) {
        // Every page of the block (and its last byte) reads as zero.
        for (size_t i = 0; i < c.bytes; i += 4096) ASSERT_EQ(p[i], 0) << "byte " << i;
        EXPECT_EQ(p[c.bytes - 1], 0);
    }
    std::memset(p, 0xA5, c.bytes);
    EXPECT_EQ(p[c.bytes - 1], 0xA5);
    AlignedFree(p);
    EXPECT_EQ(LiveAllocations(), live);

    // The injected failure gives no block and counts none.
    SetAllocFailure(1);
    EXPECT_EQ(c.zeroed ? AlignedCalloc(c.bytes) : AlignedAlloc(c.bytes), nullptr);
    SetAllocFailure(0);
    EXPECT_EQ(LiveAllocations(), live);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AlignedBlockTest,
                         ::testing::Values(BlockCase{1, true}, BlockCase{4096 + 7, true},
                                           BlockCase{(size_t{8} << 20) - 1, true},
                                           BlockCase{size_t{8} << 20, true},
                                           BlockCase{(size_t{33} << 20) + 12345, true},
                                           BlockCase{size_t{8} << 20, false}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                             return std::to_string(info.param.bytes) +
                                    (info.param.zeroed ? "_zeroed" : "_plain");
                         });

}  // namespace
