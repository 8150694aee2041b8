/*
 * Copies row by row between a strided plane and a packed vector, so a row's entries past column w
 * are neither read nor written.
 */
#include "common/plane.h"

#include <cstring>

void CopyOut(const PlaneRef& p, std::vector<int16_t>* out) {
    out->resize(static_cast<size_t>(p.w) * static_cast<size_t>(p.h));
    for (int32_t y = 0; y < p.h; ++y) {
        std::memcpy(out->data() + static_cast<size_t>(y) * p.w,
                    p.data + static_cast<ptrdiff_t>(y) * p.stride, sizeof(int16_t) * p.w);
    }
}

// `in` must already hold w * h samples, the size CopyOut gives it.
void CopyIn(const std::vector<int16_t>& in, const PlaneRef& p) {
    for (int32_t y = 0; y < p.h; ++y) {
        std::memcpy(p.data + static_cast<ptrdiff_t>(y) * p.stride,
                    in.data() + static_cast<size_t>(y) * p.w, sizeof(int16_t) * p.w);
    }
}
