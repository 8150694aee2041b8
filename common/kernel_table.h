// Pieces shared by the kernel tables of engine/ and views/. Each module
// declares its kernels by one X-macro list LIST(X) whose entries read
// X(slot, reference, simd, result, parameters): `slot` names the member of the
// table, `reference` the scalar function, `simd` the stem of the variants
// (simd##Sse2, simd##Avx2) and of the entry's id.
#pragma once

#include "common/cpu.h"

// A member of the table struct: a pointer to the kernel's function type.
#define VELMORA_KERNEL_SLOT(slot, reference, simd, result, parameters) result(*slot) parameters;

// The entry's name, for a table of strings in list order.
#define VELMORA_KERNEL_NAME(slot, reference, simd, result, parameters) #slot,

// Fills the local table struct named `table` from LIST: the scalar references
// first, then each instruction set up to `level` that the processor has
// overwrites every entry. Where it is used, VELMORA_KERNEL_ID(simd) must name
// the entry's id (the index into table.level).
#if defined(__i386__) || defined(__x86_64__)
#define VELMORA_FILL_KERNEL_TABLE(LIST, level)          \
    do {                                                \
        LIST(VELMORA_KERNEL_SET_C_)                     \
        const CpuLevel have_ = DetectCpuLevel();        \
        if ((level) >= kCpuSse2 && have_ >= kCpuSse2) { \
            LIST(VELMORA_KERNEL_SET_SSE2_)              \
        }                                               \
        if ((level) >= kCpuAvx2 && have_ >= kCpuAvx2) { \
            LIST(VELMORA_KERNEL_SET_AVX2_)              \
        }                                               \
    } while (0)
#else
#define VELMORA_FILL_KERNEL_TABLE(LIST, level) \
    do {                                       \
        (void)(level);                         \
        LIST(VELMORA_KERNEL_SET_C_)            \
    } while (0)
#endif

#define VELMORA_KERNEL_SET_C_(slot, reference, simd, result, parameters) \
    table.slot = reference;                                              \
    table.level[VELMORA_KERNEL_ID(simd)] = kCpuC;
#define VELMORA_KERNEL_SET_SSE2_(slot, reference, simd, result, parameters) \
    table.slot = simd##Sse2;                                                \
    table.level[VELMORA_KERNEL_ID(simd)] = kCpuSse2;
#define VELMORA_KERNEL_SET_AVX2_(slot, reference, simd, result, parameters) \
    table.slot = simd##Avx2;                                                \
    table.level[VELMORA_KERNEL_ID(simd)] = kCpuAvx2;
