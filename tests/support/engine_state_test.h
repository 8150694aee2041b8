// A test fixture that owns an EngineState: the test starts with the
// allocation failure hook off and, at its end, the state's buffers are
// released and every allocation made during the test must have been freed.
#pragma once
#include <gtest/gtest.h>

#include "common/alloc.h"
#include "engine/buffers.h"

template <typename Base = ::testing::Test>
class EngineStateTest : public Base {
  protected:
    void SetUp() override {
        SetAllocFailure(0);
        live0 = LiveAllocations();
    }
    void TearDown() override {
        ReleaseWorkBuffers(st);
        SetAllocFailure(0);
        EXPECT_EQ(LiveAllocations(), live0) << "an allocation leaked";
    }

    void ExpectNoBuffers() const {
        EXPECT_EQ(st.buffers.cosTable, nullptr);
        EXPECT_EQ(st.buffers.sinTable, nullptr);
        EXPECT_EQ(st.buffers.blockMap, nullptr);
    }

    EngineState st;
    long live0 = 0;
};
