// A plane of samples as every layer above hands it on: the record and the
// test that it holds a picture.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A plane of filter units (luma 0..4096, colour difference -2048..2048),
// `stride` entries per row.
struct PlaneRef {
    int16_t* data;
    int32_t w;
    int32_t h;
    ptrdiff_t stride;
};

// True when the plane has samples to work on.
inline bool Usable(const PlaneRef& p) { return p.data != nullptr && p.w > 0 && p.h > 0; }

// A copy of a plane's w x h samples (rows w apart), and the copy written back.
void CopyOut(const PlaneRef& p, std::vector<int16_t>* out);
void CopyIn(const std::vector<int16_t>& in, const PlaneRef& p);
