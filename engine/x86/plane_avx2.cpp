// ExtractPlane / StorePlane with AVX2 (references in engine/plane.cpp): sixteen
// pixels per step, then eight, then one at a time (engine/x86/interleave_avx2.h).
#include <cstddef>

#include "engine/x86/interleave_avx2.h"
#include "engine/x86/x86_kernels.h"

namespace {

// Copies component CH of each pixel into the plane. Frame and plane rows both start maxW pixels
// apart, so one row offset serves both, tripled for the frame's 16-bit words. Plane entries from w
// up to maxW are not written.
template <int CH>
void ExtractRows(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame) {
    const int16_t* words = reinterpret_cast<const int16_t*>(frame);
    const Channel<CH> ch;
    for (int32_t r = 0; r < h; ++r) {
        // Widened before the multiplication, so a large r * maxW cannot overflow 32 bits. For r =
        // 2 and maxW = 100 the plane row starts at entry 200 and the frame row at word 600.
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        const int16_t* src = words + 3 * row;
        int16_t* dst = plane + row;
        int32_t j = 0;
        // j carries on through the three loops: w = 29 takes 16 pixels at j = 0, 8 at j = 16 and
        // single pixels from 24 to 28.
        for (; j + 16 <= w; j += 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j),
                                ch.Gather(LoadPixels16(src + 3 * j)));
        }
        for (; j + 8 <= w; j += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j),
                             ch.Gather(LoadPixels8(src + 3 * j)));
        }
        for (; j < w; ++j) dst[j] = src[3 * j + CH];
    }
}

template <int CH>
void StoreRows(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane) {
    int16_t* words = reinterpret_cast<int16_t*>(frame);
    const Channel<CH> ch;
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        int16_t* dst = words + 3 * row;
        const int16_t* src = plane + row;
        int32_t j = 0;
        for (; j + 16 <= w; j += 16) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j));
            // The plane holds one component per pixel, so the current pixels are loaded first to
            // supply the other two, and Place puts v in among them.
            StorePixels16(dst + 3 * j, ch.Place(LoadPixels16(dst + 3 * j), v));
        }
        for (; j + 8 <= w; j += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
            StorePixels8(dst + 3 * j, ch.Place(LoadPixels8(dst + 3 * j), v));
        }
        // The tail needs no such merge: it writes just the word of component CH.
        for (; j < w; ++j) dst[3 * j + CH] = src[j];
    }
}

}  // namespace

// Turns the runtime channel into a template argument once per call, outside the pixel loops. A
// channel outside 0..2 leaves the plane unwritten.
void ExtractPlaneAvx2(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame,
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

void StorePlaneAvx2(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane,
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
