// The x86 variants of the engine's kernels (engine/kernel_list.h), one
// translation unit per instruction set and kernel family (engine/x86/*_sse2.cpp
// built with -msse2, *_avx2.cpp with -mavx2 -mbmi2). Each has the signature and
// the exact results of its scalar reference; only engine/kernels.cpp takes
// their addresses, and only after the CPU check.
//
// The *_avx2.cpp files include nothing but intrinsics, C library headers and
// headers whose functions all have internal linkage (common/types.h,
// common/intops.h, the per-set helper headers here), and keep every helper of
// their own in an anonymous namespace: an inline function with external
// linkage, compiled with -mavx2 there, could otherwise be the copy the linker
// keeps for the baseline code too.
#pragma once
#include "engine/kernel_list.h"

#define VELMORA_ENGINE_X86(slot, reference, simd, result, parameters) \
    result simd##Sse2 parameters;                                     \
    result simd##Avx2 parameters;
VELMORA_ENGINE_KERNELS(VELMORA_ENGINE_X86)
#undef VELMORA_ENGINE_X86
