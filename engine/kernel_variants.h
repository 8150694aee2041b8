// Declarations of the instruction-set variants of the engine's kernels
// (engine/kernel_list.h) that this target builds: stem##Sse2 and stem##Avx2
// on x86, stem##Neon on 64-bit ARM, for the sets each entry lists. One
// translation unit per instruction set and kernel family (engine/x86/*_sse2.cpp
// built with -msse2, *_avx2.cpp with -mavx2 -mbmi2; engine/arm/*_neon.cpp
// where a NEON variant is written). Each has the signature and the exact
// results of its scalar reference; only engine/kernels.cpp (through
// VELMORA_DEFINE_KERNEL_TABLE) takes their addresses, and only after the CPU
// check.
//
// The files built with flags above the target's baseline (*_avx2.cpp) include
// nothing but intrinsics, C library headers and headers whose functions all
// have internal linkage (common/types.h, common/intops.h, the per-set helper
// headers in engine/x86/), and keep every helper of their own in an anonymous
// namespace: an inline function with external linkage, compiled with -mavx2
// there, could otherwise be the copy the linker keeps for the baseline code
// too.
#pragma once
#include "common/kernel_table.h"
#include "engine/kernel_list.h"

VELMORA_DECLARE_KERNEL_VARIANTS(VELMORA_ENGINE_KERNELS)
