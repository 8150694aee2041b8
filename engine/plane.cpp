/*
 * Copies one component of the interleaved frame into a plane of 16-bit values and back, row by
 * row.
 */
#include "engine/plane.h"

#include <cstddef>

void ExtractPlane(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame,
                  int32_t channel) {
    const int16_t* src = reinterpret_cast<const int16_t*>(frame) + channel;
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        // Both sides share the pixel index: with maxW 8 and channel 2, row 1 column 0 is plane[8]
        // and frame word 26.
        for (int32_t j = 0; j < w; ++j) plane[row + j] = src[3 * (row + j)];
    }
}

void StorePlane(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane,
                int32_t channel) {
    int16_t* dst = reinterpret_cast<int16_t*>(frame) + channel;
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        for (int32_t j = 0; j < w; ++j) dst[3 * (row + j)] = plane[row + j];
    }
}
