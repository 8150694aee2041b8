#include "analysis/finding/coarse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/analysis_internal.h"
#include "common/portable_math.h"
#include "common/frequency.h"

namespace {

// floor(n / d) + 1/2 rounding, for d > 0 and n of either sign.
int64_t RoundDiv(int64_t n, int64_t d) {
    const int64_t t = 2 * n + d, q = t / (2 * d);
    return (t % (2 * d) != 0 && t < 0) ? q - 1 : q;
}

// out = in - box mean of side 2r+1 (clipped), out w x h with stride w. The
// box sums come from running column sums of the rows in the box and a
// running sum along each row of them, so the extra memory is a few rows.
void SubtractBoxMean(const int16_t* in, ptrdiff_t inStride, int32_t w, int32_t h, int32_t r,
                     int16_t* out) {
    const size_t wn = static_cast<size_t>(w);
    std::vector<int64_t> col(wn, 0);  // sums over the rows of the box, per column
    std::vector<int64_t> run(wn + 1);
    auto addRow = [&](int32_t y, int64_t sign) {
        const int16_t* row = in + static_cast<ptrdiff_t>(y) * inStride;
        for (size_t x = 0; x < wn; ++x) col[x] += sign * row[x];
    };
    // rows 0 .. r - 1 first; row y then adds row y + r and drops row y - r - 1
    for (int32_t y = 0; y < std::min(r, h); ++y) addRow(y, 1);
    for (int32_t y = 0; y < h; ++y) {
        if (y + r < h) addRow(y + r, 1);
        if (y - r - 1 >= 0) addRow(y - r - 1, -1);
        const int64_t rows = std::min(y + r + 1, h) - std::max(y - r, 0);
        run[0] = 0;
        for (size_t x = 0; x < wn; ++x) run[x + 1] = run[x] + col[x];
        const int16_t* row = in + static_cast<ptrdiff_t>(y) * inStride;
        for (int32_t x = 0; x < w; ++x) {
            const size_t x0 = static_cast<size_t>(std::max(x - r, 0));
            const size_t x1 = static_cast<size_t>(std::min(x + r + 1, w));
            const int64_t sum = run[x1] - run[x0];
            const int64_t n = static_cast<int64_t>(x1 - x0) * rows;
            const int64_t v = RoundDiv(n * row[x] - sum, n);
            out[static_cast<ptrdiff_t>(y) * w + x] =
                static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
        }
    }
}

}  // namespace

PlaneRef CoarseHighPass(const PlaneRef& plane, double periodPx, std::vector<int16_t>* store) {
    if (plane.data == nullptr || plane.w <= 0 || plane.h <= 0) return plane;
    const int32_t w = plane.w, h = plane.h;
    const int32_t r = std::max<int32_t>(1, static_cast<int32_t>(periodPx * 0.5));
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<int16_t> once(n);
    store->resize(n);
    SubtractBoxMean(plane.data, plane.stride, w, h, r, once.data());
    SubtractBoxMean(once.data(), w, w, h, r, store->data());
    return PlaneRef{store->data(), w, h, w};
}

void TaperPlane(PlaneRef plane) {
    if (plane.data == nullptr || plane.w <= 0 || plane.h <= 0) return;
    const std::vector<double> wx = HannWindow(plane.w), wy = HannWindow(plane.h);
    for (int32_t y = 0; y < plane.h; ++y) {
        int16_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
        for (int32_t x = 0; x < plane.w; ++x) {
            const double v = row[x] * wx[static_cast<size_t>(x)] * wy[static_cast<size_t>(y)];
            row[x] = static_cast<int16_t>(static_cast<int32_t>(std::floor(v + 0.5)));
        }
    }
}

FreqD PeakOfFits(const std::vector<PlaneRef>& planes, FreqD start) {
    if (planes.empty() || planes[0].w <= 0 || planes[0].h <= 0) return start;
    auto power = [&](FreqD f) {
        double s = 0.0;
        for (const PlaneRef& p : planes) {
            const CarrierFit c = FitCarrierAt(p, f, 1);
            s += c.i * c.i + c.q * c.q;
        }
        return s;
    };
    FreqD f = start;
    double stepH = 0.25 * 131072.0 / planes[0].w, stepV = 0.25 * 131072.0 / planes[0].h;
    double centre = power(f);
    for (int round = 0; round < 5; ++round) {
        for (int axis = 0; axis < 2; ++axis) {
            const double step = axis == 0 ? stepH : stepV;
            FreqD lo = f, hi = f;
            (axis == 0 ? lo.h : lo.v) -= step;
            (axis == 0 ? hi.h : hi.v) += step;
            const double pl = power(lo), ph = power(hi);
            const double curve = pl - 2.0 * centre + ph;
            double move;
            if (curve < 0.0) {
                move = std::clamp(0.5 * (pl - ph) / curve, -1.0, 1.0) * step;
            } else {
                move = ph > pl ? step : -step;  // not at a peak yet: uphill
            }
            FreqD next = f;
            (axis == 0 ? next.h : next.v) += move;
            const double pn = power(next);
            if (pn >= centre) {
                f = next;
                centre = pn;
            }
        }
        stepH *= 0.5;
        stepV *= 0.5;
    }
    return f;
}
