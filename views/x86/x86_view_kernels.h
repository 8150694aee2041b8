// The x86 variants of the views' kernels (views/kernel_list.h); one translation
// unit per instruction set and kernel family, built like engine/x86 (see
// engine/x86/x86_kernels.h for the rules of the *_avx2.cpp files).
#pragma once
#include "views/fft.h"
#include "views/kernel_list.h"

#define VELMORA_VIEW_X86(slot, reference, simd, result, parameters) \
    result simd##Sse2 parameters;                                   \
    result simd##Avx2 parameters;
VELMORA_VIEW_KERNELS(VELMORA_VIEW_X86)
#undef VELMORA_VIEW_X86
