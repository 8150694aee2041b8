// The integer helpers at the edges of their range.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/intops.h"

namespace {

TEST(PaddedWidth, WrapsInsteadOfOverflowing) {
    EXPECT_EQ(PaddedWidth(0), 0);
    EXPECT_EQ(PaddedWidth(5), 8);
    EXPECT_EQ(PaddedWidth(INT32_MAX - 3), INT32_MAX - 3);
    EXPECT_EQ(PaddedWidth(INT32_MAX - 4), INT32_MAX - 3);
    EXPECT_EQ(PaddedWidth(INT32_MAX), INT32_MIN);  // 2^31 modulo 2^32
}

}  // namespace
