// The x86 variants of the views' kernels in engine/kernels.h (references in
// views/overlay.cpp, views/fft.cpp, views/fft_strips.cpp, views/show_spectrum.cpp);
// one translation unit per instruction set and kernel family, built like
// engine/x86 (see engine/x86/x86_kernels.h for the rules of the *_avx2.cpp
// files).
#pragma once
#include <cstdint>

#include "common/types.h"
#include "views/fft.h"

void OverlayRowSse2(int16_t* component, const int16_t* pattern, int32_t w, uint16_t offset,
                    int32_t shift);
void FftFirstStageSse2(const ComplexF* src, ComplexF* dst, const int32_t* br, int32_t n);
void FftStageSse2(const ComplexF* cur, ComplexF* dst, const ComplexF* twiddles, int32_t n,
                  int32_t m);
void FftPairsWideSse2(float* strip, int32_t n, int32_t lanes);
void FftStageWideSse2(float* strip, const ComplexF* twiddles, int32_t n, int32_t m, int32_t lanes);
void SpectrumRowSse2(const ComplexF* bins, int32_t w, int32_t q, int32_t mirror, double scale,
                     int32_t phase, PixelYC* out);

void OverlayRowAvx2(int16_t* component, const int16_t* pattern, int32_t w, uint16_t offset,
                    int32_t shift);
void FftFirstStageAvx2(const ComplexF* src, ComplexF* dst, const int32_t* br, int32_t n);
void FftStageAvx2(const ComplexF* cur, ComplexF* dst, const ComplexF* twiddles, int32_t n,
                  int32_t m);
void FftPairsWideAvx2(float* strip, int32_t n, int32_t lanes);
void FftStageWideAvx2(float* strip, const ComplexF* twiddles, int32_t n, int32_t m, int32_t lanes);
void SpectrumRowAvx2(const ComplexF* bins, int32_t w, int32_t q, int32_t mirror, double scale,
                     int32_t phase, PixelYC* out);
