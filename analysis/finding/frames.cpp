// The detector's frames: shading taken off, windowed, transformed, their
// magnitudes summed, and a few frames kept for the later steps.
#include "analysis/finding/detector_parts.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "analysis/analysis_internal.h"
#include "analysis/finding/carrier_record.h"
#include "analysis/finding/coarse.h"
#include "common/portable_math.h"
#include "common/frequency.h"

namespace detector {

// Least-squares fit of a constant, two slopes, two curvatures and a cross term. The doubled,
// centred coordinates dx = 2x - (w - 1) are whole numbers symmetric about zero, so odd moments
// cancel and each coefficient is a quotient of its own, with no system to solve. For w = 4, dx
// runs -3, -1, 1, 3, giving nx2 = 20, mx = 5 and nx4 = 164.
Shading FitShading(const int16_t* data, ptrdiff_t stride, int32_t w, int32_t h) {
    Shading t;
    t.w = w;
    t.h = h;
    int64_t s1 = 0, sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
    // Sums over x are gathered per row first, so the powers of dy multiply once a row; integers
    // keep them free of rounding.
    for (int32_t y = 0; y < h; ++y) {
        const int16_t* row = data + static_cast<ptrdiff_t>(y) * stride;
        int64_t r0 = 0, r1 = 0, r2 = 0;
        for (int32_t x = 0; x < w; ++x) {
            const int64_t dx = 2 * static_cast<int64_t>(x) - (w - 1);
            r0 += row[x];
            r1 += row[x] * dx;
            r2 += row[x] * dx * dx;
        }
        const int64_t dy = 2 * static_cast<int64_t>(y) - (h - 1);
        s1 += r0;
        sx += r1;
        sxx += r2;
        sy += r0 * dy;
        syy += r0 * dy * dy;
        sxy += r1 * dy;
    }
    // Per-axis moments of the basis.
    double nx2 = 0.0, nx4 = 0.0, ny2 = 0.0, ny4 = 0.0;
    for (int32_t x = 0; x < w; ++x) {
        const double d = 2.0 * x - (w - 1);
        nx2 += d * d;
        nx4 += d * d * d * d;
    }
    for (int32_t y = 0; y < h; ++y) {
        const double d = 2.0 * y - (h - 1);
        ny2 += d * d;
        ny4 += d * d * d * d;
    }
    t.mx = nx2 / w;
    t.my = ny2 / h;
    const double n = static_cast<double>(w) * h;
    // With w = 4 the first is (164 - 20 * 5) * h = 64h.
    const double qxx = (nx4 - nx2 * t.mx) * h, qyy = (ny4 - ny2 * t.my) * w;  // sum (d^2 - m)^2
    t.c1 = static_cast<double>(s1) / n;
    // A side of one sample has no slope: its moment is zero, and the test gives 0 instead of
    // dividing by it.
    t.cx = nx2 > 0.0 ? static_cast<double>(sx) / (nx2 * h) : 0.0;
    t.cy = ny2 > 0.0 ? static_cast<double>(sy) / (ny2 * w) : 0.0;
    // The curvature's basis is dx^2 - mx, which makes it orthogonal to the constant, hence mx * s1
    // comes off. At w = 2 dx^2 is 1 everywhere, qxx is 0 and no curvature is fitted.
    t.cxx = qxx > 0.0 ? (static_cast<double>(sxx) - t.mx * static_cast<double>(s1)) / qxx : 0.0;
    t.cyy = qyy > 0.0 ? (static_cast<double>(syy) - t.my * static_cast<double>(s1)) / qyy : 0.0;
    t.cxy = nx2 * ny2 > 0.0 ? static_cast<double>(sxy) / (nx2 * ny2) : 0.0;
    return t;
}

// One row with the shading taken off, as doubles.
void Deshade(const Shading& t, const int16_t* row, int32_t y, double* out) {
    double k, l, q;
    t.Row(y, &k, &l, &q);
    for (int32_t x = 0; x < t.w; ++x) {
        // Must be the same doubled coordinate the fit used, or the coefficients would not apply.
        const double dx = 2.0 * x - (t.w - 1);
        out[x] = row[x] - (k + (l + q * dx) * dx);
    }
}

}  // namespace detector

using namespace detector;

// Returns null for a bad size or failed allocation. The kernels are held by address, so they must
// outlive the detector.
DetectorState* CreateDetector(int32_t w, int32_t h, int32_t channel,
                              const AnalysisKernels& kernels) {
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > (int64_t{1} << 28)) return nullptr;
    DetectorState* d = new (std::nothrow) DetectorState;
    if (d == nullptr) return nullptr;
    d->kernels = &kernels;
    d->w = w;
    d->h = h;
    d->channel = channel;
    // Columns of the half spectrum: w = 8 gives 5, for kx = 0..4.
    d->wc = w / 2 + 1;
    if (w < kMinSide || h < kMinSide) return d;  // accepts frames, finds nothing
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t nc = static_cast<size_t>(d->wc) * static_cast<size_t>(h);
    d->in = new (std::nothrow) double[n];
    d->out = new (std::nothrow) DftComplex[nc];
    d->plan = CreateRealDft2d(w, h);
    d->magSum = HeapArray<double>(nc);
    if (d->plan == nullptr || d->in == nullptr || d->out == nullptr || d->magSum.empty()) {
        DestroyDetector(d);
        return nullptr;
    }
    // Magnitudes are added onto this array frame by frame, so it has to start at zero.
    std::fill(d->magSum.data(), d->magSum.data() + nc, 0.0);
    d->hannX = HannWindow(w);
    d->hannY = HannWindow(h);
    return d;
}

void DestroyDetector(DetectorState* d) {
    if (d == nullptr) return;
    DestroyRealDft2d(d->plan);
    delete[] d->in;
    delete[] d->out;
    delete d;
}

namespace {

// On failure whatever was obtained stays in k, for the caller to release.
bool AllocateWork(DetectorWork* k, int32_t w, int32_t h) {
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t nc = static_cast<size_t>(w / 2 + 1) * static_cast<size_t>(h);
    k->w = w;
    k->h = h;
    k->in = new (std::nothrow) double[n];
    k->out = new (std::nothrow) DftComplex[nc];
    k->plan = CreateRealDft2d(w, h);
    return k->in != nullptr && k->out != nullptr && k->plan != nullptr;
}

void FreeWork(DetectorWork* k) {
    DestroyRealDft2d(k->plan);
    delete[] k->in;
    delete[] k->out;
    k->plan = nullptr;
    k->in = nullptr;
    k->out = nullptr;
}


// Magnitudes are summed, not complex values, so a pattern whose phase shifts between frames does
// not cancel itself out.
void AddMagnitudes(DetectorState* d, const double* mag) {
    const size_t nc = d->magSum.size();
    for (size_t j = 0; j < nc; ++j) d->magSum[j] += mag[j];
}

void KeepFrame(DetectorState* d, int64_t index, const PlaneRef& plane);

}  // namespace

namespace detector {

// The frame's magnitude spectrum, left in k->in (h rows of w/2 + 1).
void Transform(const DetectorState* d, DetectorWork* k, const PlaneRef& plane) {
    const int32_t w = d->w, h = d->h;
    const Shading t = FitShading(plane.data, plane.stride, w, h);
    std::vector<double> line(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
        Deshade(t, plane.data + static_cast<ptrdiff_t>(y) * plane.stride, y, line.data());
        double* dst = k->in + static_cast<ptrdiff_t>(y) * w;
        const double wy = d->hannY[static_cast<size_t>(y)];
        for (int32_t x = 0; x < w; ++x) {
            // Shading comes off before the window is applied; otherwise its strong low frequencies
            // would spread into the bins around zero.
            dst[x] = line[static_cast<size_t>(x)] * wy * d->hannX[static_cast<size_t>(x)];
        }
    }
    RunRealDft2d(k->plan, k->in, w, k->out);
    const size_t nc = static_cast<size_t>(d->wc) * static_cast<size_t>(h);
    // The samples are no longer needed, and w/2 + 1 never exceeds w, so the magnitudes fit over
    // them.
    for (size_t j = 0; j < nc; ++j) {
        const double re = k->out[j].re, im = k->out[j].im;
        k->in[j] = std::sqrt(re * re + im * im);
    }
}

}  // namespace detector

DetectorWork* CreateDetectorWork(const DetectorState* d) {
    if (d == nullptr) return nullptr;
    DetectorWork* k = new (std::nothrow) DetectorWork;
    if (k == nullptr) return nullptr;
    if (d->plan == nullptr) return k;  // frames too small: nothing to transform
    if (!AllocateWork(k, d->w, d->h)) {
        DestroyDetectorWork(k);
        return nullptr;
    }
    return k;
}

void DestroyDetectorWork(DetectorWork* k) {
    if (k == nullptr) return;
    FreeWork(k);
    delete k;
}

void DetectorTransform(const DetectorState* d, DetectorWork* k, const PlaneRef& plane) {
    if (k == nullptr) return;
    // Cleared before the checks, so a refused plane cannot leave the previous frame's spectrum
    // marked as usable.
    k->ready = false;
    if (d == nullptr || d->plan == nullptr || k->plan == nullptr || plane.data == nullptr ||
        plane.w != d->w || plane.h != d->h || k->w != d->w || k->h != d->h)
        return;
    Transform(d, k, plane);
    k->ready = true;
}

// The work must hold the transform of this same plane. A plane of the wrong size is not counted;
// one too small to transform is counted but adds nothing.
void DetectorAddTransformed(DetectorState* d, const DetectorWork* k, const PlaneRef& plane) {
    if (d == nullptr || plane.data == nullptr || plane.w != d->w || plane.h != d->h) return;
    const int64_t index = d->frames++;
    if (d->plan == nullptr) return;
    if (k == nullptr || !k->ready) {
        // no transform to take: the frame's own, on the detector's buffers
        DetectorWork own;
        // These buffers are borrowed from the detector, which still owns them, so they are not
        // freed here. The magnitudes come back in d->in.
        own.plan = d->plan;
        own.in = d->in;
        own.out = d->out;
        Transform(d, &own, plane);
        AddMagnitudes(d, d->in);
    } else {
        AddMagnitudes(d, k->in);
    }
    KeepFrame(d, index, plane);
}

void DetectorAddFrame(DetectorState* d, const PlaneRef& plane) {
    DetectorAddTransformed(d, nullptr, plane);
}

namespace {

// Keeps frames evenly spread over a sequence of unknown length. If the limit were 4 and the stride
// began at 1, frame 4 would be the fifth kept: the stride becomes 2 and 0, 2, 4 remain; frame 8
// then leaves 0, 4, 8.
void KeepFrame(DetectorState* d, int64_t index, const PlaneRef& plane) {
    const int32_t w = d->w, h = d->h;
    if (index % d->keepStride == 0) {
        HeapArray<int16_t> copy(static_cast<size_t>(w) * static_cast<size_t>(h));
        if (copy.empty()) {
            // DetectorFinish returns nothing once this is set, though the frame's magnitudes are
            // already summed.
            d->outOfMemory = true;
            return;
        }
        for (int32_t y = 0; y < h; ++y) {
            const int16_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
            std::copy(row, row + w, copy.data() + static_cast<ptrdiff_t>(y) * w);
        }
        d->kept[d->keptCount] = std::move(copy);
        d->keptIndex[d->keptCount] = index;
        ++d->keptCount;
        // Tested after storing, so kept and keptIndex need room for one entry beyond the limit.
        if (d->keptCount > kKeptFrames) {
            d->keepStride *= 2;
            int o = 0;
            for (int k = 0; k < d->keptCount; ++k) {
                // Survivors move down in order; o never passes k, so no unread entry is
                // overwritten.
                if (d->keptIndex[k] % d->keepStride != 0) continue;
                if (o != k) {
                    d->kept[o] = std::move(d->kept[k]);
                    d->keptIndex[o] = d->keptIndex[k];
                }
                ++o;
            }
            // Empties the slots past the survivors, releasing the dropped frames' samples.
            for (int k = o; k < d->keptCount; ++k) d->kept[k] = HeapArray<int16_t>();
            d->keptCount = o;
        }
    }
}

}  // namespace

