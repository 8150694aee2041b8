// ExtractPlane / StorePlane with SSE2 (references in engine/plane.cpp): eight
// pixels (three 16-byte vectors of the interleaved frame) per step
// (engine/x86/interleave_sse2.h), then one at a time.
#include <cstddef>

#include "engine/x86/interleave_sse2.h"
#include "engine/x86/x86_kernels.h"

namespace {

// The row offset counts pixels: entries in the plane, three words each in the frame. With h or w
// at zero or below, no loop body runs and the plane keeps its contents.
template <int CH>
void ExtractRows(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame) {
    const int16_t* words = reinterpret_cast<const int16_t*>(frame);
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        const int16_t* src = words + 3 * row;
        int16_t* dst = plane + row;
        int32_t j = 0;
        // The bound admits full groups of eight alone, so the vector store never passes entry w -
        // 1. With w = 21 it runs at j = 0 and 8, leaving 16 to 20 to the scalar loop.
        for (; j + 8 <= w; j += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), Extract8<CH>(src + 3 * j));
        }
        // Word 3 * j + CH is the component's place in the row: pixel 17 with CH = 2 reads word 53.
        for (; j < w; ++j) dst[j] = src[3 * j + CH];
    }
}

// The inverse of ExtractRows, with the same strides: plane entry j of a row goes to component CH
// of pixel j in that row of the frame.
template <int CH>
void StoreRows(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane) {
    int16_t* words = reinterpret_cast<int16_t*>(frame);
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        int16_t* dst = words + 3 * row;
        const int16_t* src = plane + row;
        int32_t j = 0;
        for (; j + 8 <= w; j += 8) {
            // The plane advances 8 words per step while the frame advances 24, hence the factor 3
            // on the destination only.
            Store8<CH>(dst + 3 * j, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)));
        }
        for (; j < w; ++j) dst[3 * j + CH] = src[j];
    }
}

}  // namespace

void ExtractPlaneSse2(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame,
                      int32_t channel) {
    switch (channel) {
        case 0:
            ExtractRows<0>(w, h, maxW, plane, frame);
            break;
        case 1:
            ExtractRows<1>(w, h, maxW, plane, frame);
            break;
        case 2:
            ExtractRows<2>(w, h, maxW, plane, frame);
            break;
        default:
            break;
    }
}

// An unknown channel matches no case, so the frame stays as it was.
void StorePlaneSse2(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane,
                    int32_t channel) {
    switch (channel) {
        case 0:
            StoreRows<0>(w, h, maxW, frame, plane);
            break;
        case 1:
            StoreRows<1>(w, h, maxW, frame, plane);
            break;
        case 2:
            StoreRows<2>(w, h, maxW, frame, plane);
            break;
        default:
            break;
    }
}
