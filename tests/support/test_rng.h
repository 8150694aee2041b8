// The one deterministic generator of the tests: the native tests, the fuzzers
// (seeded from their input) and the minimal host.
#pragma once
#include <cstdint>

// xorshift64*.
struct TestRng {
    uint64_t state;
    explicit TestRng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }
    int32_t Range(int32_t lo, int32_t hi) {  // inclusive
        return lo + static_cast<int32_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
    }
};
