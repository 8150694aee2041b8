// Transfer of one channel between the YC frame and the 16-bit working plane
// (rows of maxW entries at the start of the scratch). Scalar references.
#pragma once
#include <cstdint>

#include "common/types.h"

// plane[r*maxW + j] = component `channel` of frame[r*maxW + j], for j < w.
// Columns from w on keep whatever they held.
void ExtractPlane(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame,
                  int32_t channel);
// The way back; the other two components and columns from w on stay untouched.
void StorePlane(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane,
                int32_t channel);
