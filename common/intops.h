// Exact integer helpers for the fixed-point kernels. Wrapping sums are done in
// unsigned arithmetic so nothing depends on undefined signed overflow.
//
// Every helper has internal linkage: a unit built for one instruction set
// (the x86 *_sse2.cpp / *_avx2.cpp files) compiles its own copy, so the linker
// can never keep an AVX2-compiled body for code that runs on a lesser CPU.
#pragma once
#include <cstdint>
#include <cstring>

static inline int16_t Sat16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
static inline uint8_t SatU8(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
static inline int32_t WrapAdd32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
static inline int32_t WrapMul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Arithmetic right shift: floor(v / 2^n). C++20 defines >> on negative values this way.
static inline int32_t Asr32(int32_t v, int n) { return v >> n; }
static inline int64_t Asr64(int64_t v, int n) { return v >> n; }
// Two-slot little-endian 32-bit values in the scratch are only 2-byte aligned.
static inline int32_t LoadU32(const int16_t* p) {
    uint16_t lo = static_cast<uint16_t>(p[0]), hi = static_cast<uint16_t>(p[1]);
    return static_cast<int32_t>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16));
}
static inline uint32_t LoadPairU32(const int16_t* p) { return static_cast<uint32_t>(LoadU32(p)); }
static inline void StoreU32(int16_t* p, uint32_t v) {
    p[0] = static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFFu));
    p[1] = static_cast<int16_t>(static_cast<uint16_t>(v >> 16));
}
// W4: w rounded up to a multiple of four, in 32 bits that wrap: widths within 3
// of 2^31 give a negative W4, whose walks then cover no column (such a frame
// has no row stride that W4 fits in anyway).
static inline int32_t PaddedWidth(int32_t w) {
    return (w % 4) != 0 ? WrapAdd32(w, 4 - (w % 4)) : w;
}
// The low 16 bits of v, zero-extended (one half of a packed IqPair).
static inline uint32_t Low16(int16_t v) { return static_cast<uint32_t>(static_cast<uint16_t>(v)); }
