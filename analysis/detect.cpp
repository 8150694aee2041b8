#include "analysis/detect.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "analysis/analysis_internal.h"
#include "analysis/carrier_record.h"
#include "analysis/coarse.h"
#include "analysis/dft.h"
#include "analysis/portable_math.h"
#include "common/frequency.h"

// Outline. Every frame added has its least-squares quadratic surface (mean,
// gradient, bowl) taken off, is windowed with a 2-D Hann window and transformed (real to
// complex: only kx = 0..w/2 is kept, the other half is the complex conjugate);
// the magnitudes are averaged over the frames. A carrier cos(wx*x + wy*y) shows
// up as a peak of the window's main-lobe shape (two bins either side) at
// kx = wx*w/(2 pi), ky = wy*h/(2 pi).
//
// Natural pictures put most of their energy near DC and along ridges through
// it (straight edges), so a peak is judged against its own surroundings: the
// median of a ring of bins, raised to the level of a ridge through it, and a
// peak near DC must stand out further. The peaks that pass are refined below
// one bin on a few kept frames: first by maximising the Hann-weighted fitted
// amplitude (robust, wide lobe), then FitCarrier's own amplitude within a
// quarter bin (narrow lobe). Both searches go one axis at a time; with
// separable weights the amplitude of a single carrier factors into a function
// of wx times one of wy, and each 1-D search needs only per-column or per-row
// sums.

namespace {

using Cplx = std::complex<double>;

constexpr int kKeptFrames = 4;
constexpr int32_t kMinSide = 16;  // smaller frames give no answer
constexpr int kPeakRadius = 3;    // a peak is the maximum of its 7x7 neighbourhood
constexpr int kRingInner = 4;     // background ring: Chebyshev radius 4..7 bins
constexpr int kRingOuter = 7;
constexpr int kShadingBins = 2;             // |kx|, |ky| <= 2: the picture's shading, no carrier
constexpr double kMinProminenceDb = 18.0;   // peak over background to count as a carrier
constexpr double kConfidenceSpanDb = 24.0;  // prominence above the requirement for confidence 1
constexpr int kExtraCandidates = 6;         // candidates refined beyond maxCarriers
constexpr double kMaxCandidatePeriodPx = 400.0;
// The coarse search: periods from kCoarseSearchPx on, on the kept frames
// high-passed (content coarser than the longest period searched taken off),
// with a requirement of its own; what it finds must be seen over the whole
// picture (SeenOverWholePicture).
constexpr double kCoarseSearchPx = 30.0;
constexpr double kCoarseProminenceDb = 15.0;
constexpr int kCoarseTries = 3;  // coarse candidates looked at, at most

// Least-squares quadratic surface in the centred integer coordinates
// dx = 2x - (w-1), dy = 2y - (h-1), on the basis 1, dx, dy, dx^2 - mx,
// dy^2 - my, dx*dy (mx, my the means of dx^2 and dy^2), which is orthogonal
// over the frame, so each coefficient is one sum over its basis norm. The
// pixel sums are exact 64-bit integers. Taking the surface off before the
// transform keeps the picture's gradient and bowl-shaped shading (vignetting,
// skies) out of the bins next to DC, where they would make peaks of their own.
struct Shading {
    double c1 = 0.0, cx = 0.0, cy = 0.0, cxx = 0.0, cyy = 0.0, cxy = 0.0;
    double mx = 0.0, my = 0.0;
    int32_t w = 0, h = 0;
    // Value at (x, y) = k + l*dx + q*dx^2 for the row's k, l and q.
    void Row(int32_t y, double* k, double* l, double* q) const {
        const double dy = 2.0 * y - (h - 1);
        *k = c1 + cy * dy + cyy * (dy * dy - my) - cxx * mx;
        *l = cx + cxy * dy;
        *q = cxx;
    }
};

Shading FitShading(const int16_t* data, ptrdiff_t stride, int32_t w, int32_t h) {
    Shading t;
    t.w = w;
    t.h = h;
    int64_t s1 = 0, sx = 0, sxx = 0, sy = 0, syy = 0, sxy = 0;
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
    const double qxx = (nx4 - nx2 * t.mx) * h, qyy = (ny4 - ny2 * t.my) * w;  // sum (d^2 - m)^2
    t.c1 = static_cast<double>(s1) / n;
    t.cx = nx2 > 0.0 ? static_cast<double>(sx) / (nx2 * h) : 0.0;
    t.cy = ny2 > 0.0 ? static_cast<double>(sy) / (ny2 * w) : 0.0;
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
        const double dx = 2.0 * x - (t.w - 1);
        out[x] = row[x] - (k + (l + q * dx) * dx);
    }
}

// An array from the heap that reports exhaustion by being empty instead of
// throwing (the Windows builds have no exceptions): the detector's large
// buffers, whose sizes come from the picture.
template <typename T>
class HeapArray {
  public:
    HeapArray() = default;
    explicit HeapArray(size_t n) : p_(new (std::nothrow) T[n]), n_(p_ != nullptr ? n : 0) {}
    HeapArray(HeapArray&& o) noexcept : p_(o.p_), n_(o.n_) {
        o.p_ = nullptr;
        o.n_ = 0;
    }
    HeapArray& operator=(HeapArray&& o) noexcept {
        if (this != &o) {
            delete[] p_;
            p_ = o.p_;
            n_ = o.n_;
            o.p_ = nullptr;
            o.n_ = 0;
        }
        return *this;
    }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    ~HeapArray() { delete[] p_; }
    T* data() const { return p_; }
    size_t size() const { return n_; }
    bool empty() const { return p_ == nullptr; }
    T& operator[](size_t k) const { return p_[k]; }

  private:
    T* p_ = nullptr;
    size_t n_ = 0;
};

}  // namespace

struct DetectorState {
    int32_t w = 0;
    int32_t h = 0;
    int32_t channel = 0;
    int32_t wc = 0;  // w/2 + 1 columns of the half spectrum
    int64_t frames = 0;
    HeapArray<double> magSum;  // h rows of wc
    std::vector<double> hannX, hannY;
    RealDft2d* plan = nullptr;
    double* in = nullptr;       // w x h, the windowed frame
    DftComplex* out = nullptr;  // h x wc
    // Frames kept for the refinement, spread over the input: frame n is kept
    // when n is a multiple of keepStride; the stride doubles when full.
    HeapArray<int16_t> kept[kKeptFrames + 1];  // w x h each
    int64_t keptIndex[kKeptFrames + 1] = {};
    int keptCount = 0;
    int64_t keepStride = 1;
    bool outOfMemory = false;
    bool keepTexture = false;  // report patterns that look like picture texture too
};

DetectorState* CreateDetector(int32_t w, int32_t h, int32_t channel) {
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > (int64_t{1} << 28)) return nullptr;
    DetectorState* d = new (std::nothrow) DetectorState;
    if (d == nullptr) return nullptr;
    d->w = w;
    d->h = h;
    d->channel = channel;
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

struct DetectorWork {
    RealDft2d* plan = nullptr;
    double* in = nullptr;       // w x h, the windowed frame; then the magnitudes
    DftComplex* out = nullptr;  // h x wc
    int32_t w = 0, h = 0;
    bool ready = false;  // magnitudes of a frame of the detector's size are in `in`
};

namespace {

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
            dst[x] = line[static_cast<size_t>(x)] * wy * d->hannX[static_cast<size_t>(x)];
        }
    }
    RunRealDft2d(k->plan, k->in, w, k->out);
    const size_t nc = static_cast<size_t>(d->wc) * static_cast<size_t>(h);
    for (size_t j = 0; j < nc; ++j) {
        const double re = k->out[j].re, im = k->out[j].im;
        k->in[j] = std::sqrt(re * re + im * im);
    }
}

void AddMagnitudes(DetectorState* d, const double* mag) {
    const size_t nc = d->magSum.size();
    for (size_t j = 0; j < nc; ++j) d->magSum[j] += mag[j];
}

void KeepFrame(DetectorState* d, int64_t index, const PlaneRef& plane);

}  // namespace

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
    k->ready = false;
    if (d == nullptr || d->plan == nullptr || k->plan == nullptr || plane.data == nullptr ||
        plane.w != d->w || plane.h != d->h || k->w != d->w || k->h != d->h)
        return;
    Transform(d, k, plane);
    k->ready = true;
}

void DetectorAddTransformed(DetectorState* d, const DetectorWork* k, const PlaneRef& plane) {
    if (d == nullptr || plane.data == nullptr || plane.w != d->w || plane.h != d->h) return;
    const int64_t index = d->frames++;
    if (d->plan == nullptr) return;
    if (k == nullptr || !k->ready) {
        // no transform to take: the frame's own, on the detector's buffers
        DetectorWork own;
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

void KeepFrame(DetectorState* d, int64_t index, const PlaneRef& plane) {
    const int32_t w = d->w, h = d->h;
    if (index % d->keepStride == 0) {
        HeapArray<int16_t> copy(static_cast<size_t>(w) * static_cast<size_t>(h));
        if (copy.empty()) {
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
        if (d->keptCount > kKeptFrames) {
            d->keepStride *= 2;
            int o = 0;
            for (int k = 0; k < d->keptCount; ++k) {
                if (d->keptIndex[k] % d->keepStride != 0) continue;
                if (o != k) {
                    d->kept[o] = std::move(d->kept[k]);
                    d->keptIndex[o] = d->keptIndex[k];
                }
                ++o;
            }
            for (int k = o; k < d->keptCount; ++k) d->kept[k] = HeapArray<int16_t>();
            d->keptCount = o;
        }
    }
}

}  // namespace

namespace {

// Averaged magnitude at any signed bin, through periodicity and conjugate symmetry.
struct Spectrum {
    const DetectorState* d;
    const double* mag;  // h rows of wc sums
    double scale;       // 1 / frames
    double At(int64_t kx, int64_t ky) const {
        const int64_t w = d->w, h = d->h;
        kx = ((kx % w) + w) % w;
        ky = ((ky % h) + h) % h;
        if (kx >= d->wc) {
            kx = (w - kx) % w;
            ky = (h - ky) % h;
        }
        return mag[static_cast<size_t>(ky * d->wc + kx)] * scale;
    }
};

struct Candidate {
    int32_t kx, ky;  // kx >= 0, ky signed
    double magnitude;
    double margin;    // dB by which it stands out beyond what is required
    double ox, oy;    // parabolic offset of the maximum from the bin, in bins
    double strength;  // magnitude at the maximum (the window's loss off centre undone)
    bool coarse;      // found by the coarse search: must be seen over the whole picture
};

bool InShading(int64_t kx, int64_t ky) {
    return std::abs(kx) <= kShadingBins && std::abs(ky) <= kShadingBins;
}

// A maximum of its 7x7 neighbourhood. Of the shading bins next to DC only the
// adjacent ones count, so a carrier a few bins from them can still be a peak
// while the falling flank of the shading is none.
bool IsPeak(const Spectrum& s, int32_t kx, int32_t ky, double m) {
    for (int r = 1; r <= kPeakRadius; ++r) {
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
                if (r > 1 && InShading(kx + dx, ky + dy)) continue;
                if (!(m > s.At(kx + dx, ky + dy))) return false;
            }
        }
    }
    return true;
}

// Background level around a bin, at(dx, dy) giving the magnitude at an offset
// from it: the median of a ring of bins (Chebyshev
// radius kRingInner..kRingOuter), raised to the level of any ridge that runs
// through the bin. Straight edges in a picture put ridges through DC into the
// spectrum, and their ripple makes local maxima along them; such a maximum has
// high values on both sides along the ridge, which a carrier's peak has not.
// Per direction pair (16 directions), the lower of the two rays' medians is
// the level a ridge in that direction would keep.
constexpr int kDirections = 16;
constexpr int kRayLength = kRingOuter - kRingInner + 1;
struct RayOffsets {
    int dx[kDirections][kRayLength], dy[kDirections][kRayLength];
};
RayOffsets MakeRays() {
    RayOffsets o{};
    for (int k = 0; k < kDirections; ++k) {
        double c, s;
        TurnCosSin(k, kDirections, &c, &s);
        for (int r = kRingInner; r <= kRingOuter; ++r) {
            o.dx[k][r - kRingInner] = static_cast<int>(std::lround(r * c));
            o.dy[k][r - kRingInner] = static_cast<int>(std::lround(r * s));
        }
    }
    return o;
}
// Set up once when the program or library is loaded.
const RayOffsets kRays = MakeRays();

template <typename At>
double Background(At at, std::vector<double>* scratch) {
    scratch->clear();
    for (int dy = -kRingOuter; dy <= kRingOuter; ++dy) {
        for (int dx = -kRingOuter; dx <= kRingOuter; ++dx) {
            if (std::max(std::abs(dx), std::abs(dy)) < kRingInner) continue;
            scratch->push_back(at(dx, dy));
        }
    }
    auto mid = scratch->begin() + static_cast<ptrdiff_t>(scratch->size() / 2);
    std::nth_element(scratch->begin(), mid, scratch->end());
    double level = *mid;

    const RayOffsets& rays = kRays;
    double ray[kDirections];
    for (int k = 0; k < kDirections; ++k) {
        double v[kRayLength];
        for (int n = 0; n < kRayLength; ++n) v[n] = at(rays.dx[k][n], rays.dy[k][n]);
        std::sort(v, v + kRayLength);
        ray[k] = 0.5 * (v[(kRayLength - 1) / 2] + v[kRayLength / 2]);
    }
    for (int k = 0; k < kDirections / 2; ++k)
        level = std::max(level, std::min(ray[k], ray[k + kDirections / 2]));
    return level;
}

// How far a peak must stand out. On generated natural-looking pictures without
// a carrier (300 of them, 720x480 to 1920x1080) the most prominent content
// peaks stood out by up to 27-29 dB within 4.5 bins of DC (large blobs and
// objects), 18.6 dB at 5 to 8 bins and 16-18 dB further out; single-frame
// noise peaks reach 13 dB. The requirement follows that with a margin,
// linearly between the points below.
double RequiredProminenceDb(int32_t kx, int32_t ky) {
    static const double kCurve[][2] = {
        {0.0, 31.0}, {4.6, 31.0}, {5.2, 21.0}, {8.0, 19.5}, {10.0, kMinProminenceDb}};
    const double r = PortableHypot(static_cast<double>(kx), static_cast<double>(ky));
    const size_t n = sizeof(kCurve) / sizeof(kCurve[0]);
    if (r >= kCurve[n - 1][0]) return kCurve[n - 1][1];
    size_t k = 1;
    while (kCurve[k][0] < r) ++k;
    const double t = (r - kCurve[k - 1][0]) / (kCurve[k][0] - kCurve[k - 1][0]);
    return kCurve[k - 1][1] + t * (kCurve[k][1] - kCurve[k - 1][1]);
}

// Offset of the maximum of a parabola through log magnitudes at -1, 0, +1.
double ParabolicOffset(double lm, double l0, double lp) {
    const double den = lm - 2.0 * l0 + lp;
    if (!(den < 0.0)) return 0.0;
    return std::clamp(0.5 * (lm - lp) / den, -0.5, 0.5);
}

// Magnitude of the Hann window's transform at a distance of `delta` bins,
// relative to its centre (large-N form).
double HannKernel(double delta) {
    const double pi = kPortablePi;
    const double a = std::abs(delta);
    if (a < 1e-9) return 1.0;
    if (std::abs(a - 1.0) < 1e-9) return 0.5;
    double c, s;
    RadCosSin(pi * a, &c, &s);
    return std::abs(s / (pi * a) / (1.0 - a * a));
}

// Hann-weighted fitted amplitude summed over the kept frames, searched one axis
// at a time. The kept frames are held with their shading taken off.
struct Refiner {
    const DetectorState* d;
    HeapArray<float> flat[kKeptFrames + 1];  // per kept frame, w x h
    int frames = 0;
    bool ok = true;                       // false: memory ran out
    std::vector<std::vector<Cplx>> sums;  // per frame: column or row sums

    explicit Refiner(const DetectorState* ds) : d(ds), frames(ds->keptCount) {
        const size_t w = static_cast<size_t>(d->w);
        std::vector<double> line(w);
        for (int k = 0; k < frames && ok; ++k) {
            const int16_t* f = d->kept[k].data();
            const Shading t = FitShading(f, d->w, d->w, d->h);
            HeapArray<float> g(w * static_cast<size_t>(d->h));
            if (g.empty()) {
                ok = false;
                break;
            }
            for (int32_t y = 0; y < d->h; ++y) {
                Deshade(t, f + static_cast<ptrdiff_t>(y) * d->w, y, line.data());
                for (size_t x = 0; x < w; ++x)
                    g[static_cast<size_t>(y) * w + x] = static_cast<float>(line[x]);
            }
            flat[k] = std::move(g);
        }
        sums.resize(static_cast<size_t>(frames));
    }

    // window[n] * e^{-i omega n}, real and imaginary parts apart.
    static void Twiddles(const std::vector<double>& window, double freqSteps,
                         std::vector<double>* re, std::vector<double>* im) {
        re->resize(window.size());
        im->resize(window.size());
        const double omega = freqSteps * kFreqStep;
        for (size_t n = 0; n < window.size(); ++n) {
            const double ph = omega * static_cast<double>(n);
            double c, s;
            RadCosSin(ph, &c, &s);
            (*re)[n] = window[n] * c;
            (*im)[n] = -window[n] * s;
        }
    }

    // sums[f][x] = sum over rows of hannY * e^{-i wy y} * (p - shading).
    void ColumnSums(double vSteps) {
        std::vector<double> tr, ti;
        Twiddles(d->hannY, vSteps, &tr, &ti);
        const size_t w = static_cast<size_t>(d->w);
        std::vector<double> re(w), im(w);
        for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
            std::fill(re.begin(), re.end(), 0.0);
            std::fill(im.begin(), im.end(), 0.0);
            for (int32_t y = 0; y < d->h; ++y) {
                const float* row = flat[f].data() + static_cast<size_t>(y) * w;
                const double a = tr[static_cast<size_t>(y)], b = ti[static_cast<size_t>(y)];
                for (size_t x = 0; x < w; ++x) {
                    re[x] += a * row[x];
                    im[x] += b * row[x];
                }
            }
            sums[f].resize(w);
            for (size_t x = 0; x < w; ++x) sums[f][x] = Cplx(re[x], im[x]);
        }
    }

    // sums[f][y] = sum over columns of hannX * e^{-i wx x} * (p - shading).
    void RowSums(double hSteps) {
        std::vector<double> tr, ti;
        Twiddles(d->hannX, hSteps, &tr, &ti);
        const size_t w = static_cast<size_t>(d->w);
        for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
            sums[f].resize(static_cast<size_t>(d->h));
            for (int32_t y = 0; y < d->h; ++y) {
                const float* row = flat[f].data() + static_cast<size_t>(y) * w;
                double re = 0.0, im = 0.0;
                for (size_t x = 0; x < w; ++x) {
                    re += tr[x] * row[x];
                    im += ti[x] * row[x];
                }
                sums[f][static_cast<size_t>(y)] = Cplx(re, im);
            }
        }
    }

    // Objective along the axis the sums were made for.
    double Along(const std::vector<double>& window, double freqSteps) const {
        std::vector<double> tr, ti;
        Twiddles(window, freqSteps, &tr, &ti);
        double total = 0.0;
        for (const auto& s : sums) {
            Cplx z = 0.0;
            for (size_t n = 0; n < s.size(); ++n) z += Cplx(tr[n], ti[n]) * s[n];
            total += PortableHypot(z.real(), z.imag());
        }
        return total;
    }

    double Search(const std::vector<double>& window, double lo, double hi) const;
};

// Golden-section maximum of f on [lo, hi], to within `tol`.
template <typename F>
double GoldenMax(F f, double lo, double hi, double tol) {
    const double g = 0.6180339887498949;
    double a = lo, b = hi;
    double c = b - g * (b - a), e = a + g * (b - a);
    double fc = f(c), fe = f(e);
    while (b - a > tol) {
        if (fc > fe) {
            b = e;
            e = c;
            fe = fc;
            c = b - g * (b - a);
            fc = f(c);
        } else {
            a = c;
            c = e;
            fc = fe;
            e = a + g * (b - a);
            fe = f(e);
        }
    }
    return 0.5 * (a + b);
}

// Last step: FitCarrier's own amplitude (with its mean and gradient terms),
// summed over the kept frames, maximised within `reach` steps, one axis at a
// time. The Hann-weighted search is robust but its main lobe is four bins
// wide, so shading a few bins away pulls it; the unweighted fit's lobe is half
// as wide.
void Polish(const DetectorState* d, double* hs, double* vs, double reachH, double reachV) {
    std::vector<FitAlongAxis> axes(static_cast<size_t>(d->keptCount));
    for (int round = 0; round < 2; ++round) {
        for (int axis = 0; axis < 2; ++axis) {
            const bool alongH = axis == 0;
            const int32_t held = static_cast<int32_t>(std::llround(alongH ? *vs : *hs));
            for (size_t f = 0; f < axes.size(); ++f) {
                const PlaneRef p{d->kept[f].data(), d->w, d->h, d->w};
                PrepareFitAlongAxis(&axes[f], p, alongH, held);
            }
            auto total = [&](double t) {
                const int32_t freq = static_cast<int32_t>(std::llround(t));
                double sum = 0.0;
                for (const FitAlongAxis& a : axes) sum += FitAmplitudeAlongAxis(a, freq);
                return sum;
            };
            double* v = alongH ? hs : vs;
            const double reach = alongH ? reachH : reachV;
            *v = std::round(GoldenMax(total, *v - reach, *v + reach, 0.5));
        }
    }
}

double Refiner::Search(const std::vector<double>& window, double lo, double hi) const {
    return GoldenMax([&](double t) { return Along(window, t); }, lo, hi, 0.02);
}

// (hFreq, vFreq) and (-hFreq, -vFreq) are the same stripes, as are frequencies
// a whole cycle apart: hFreq in 0..65536, and vFreq > 0 when hFreq is 0.
void Normalise(int64_t* hf, int64_t* vf) {
    auto wrap = [](int64_t v) {
        v = ((v % kFreqCycle) + kFreqCycle) % kFreqCycle;
        return v > kFreqHalfCycle ? v - kFreqCycle : v;
    };
    int64_t a = wrap(*hf), b = wrap(*vf);
    if (a < 0 || (a == 0 && b < 0)) {
        a = -a;
        b = wrap(-b);
    }
    *hf = a;
    *vf = b;
}

}  // namespace

namespace {

// Every bin that passes the peak and prominence tests, with its parabolic
// offset below one bin and its strength: the magnitude corrected for the
// window's loss off the bin centre, proportional to the carrier's amplitude.
// The coarse search (coarse true) looks at a spectrum of high-passed frames
// and only at periods of kCoarseSearchPx to kMaxDetectedPeriodPx, with a
// requirement of its own.
std::vector<Candidate> FindCandidates(const DetectorState* d, const double* mag, int64_t frames,
                                      bool coarse) {
    const Spectrum s{d, mag, 1.0 / static_cast<double>(frames)};
    const int32_t w = d->w, h = d->h;
    const int32_t kyLo = -((h - 1) / 2), kyHi = h / 2;

    std::vector<Candidate> cands;
    std::vector<double> scratch;
    const size_t wc = static_cast<size_t>(d->wc);
    const double invW = 1.0 / w;
    const double minF2 = coarse ? 1.0 / (kMaxDetectedPeriodPx * kMaxDetectedPeriodPx)
                                : 1.0 / (kMaxCandidatePeriodPx * kMaxCandidatePeriodPx);
    const double maxCoarseF2 = 1.0 / (kCoarseSearchPx * kCoarseSearchPx);
    for (int32_t ky = kyLo; ky <= kyHi; ++ky) {
        // rows ky-3..ky+3 of the stored half spectrum, for direct indexing away
        // from the edges (where At() unfolds the symmetry)
        const double* rows[2 * kRingOuter + 1];
        for (int k = -kRingOuter; k <= kRingOuter; ++k) {
            rows[k + kRingOuter] = mag + static_cast<size_t>(((ky + k) % h + h) % h) * wc;
        }
        const bool nearDcRow = std::abs(ky) <= kShadingBins + kPeakRadius;
        const double fy = static_cast<double>(ky) / h, fy2 = fy * fy;
        for (int32_t kx = 0; kx <= w / 2; ++kx) {
            if (kx == 0 && ky <= 0) continue;
            if (2 * kx == w && ky < 0) continue;
            if (InShading(kx, ky)) continue;
            const double raw = rows[kRingOuter][kx];
            if (!(raw > 0.0)) continue;
            const double fx = kx * invW;  // cycles per pixel
            if (fx * fx + fy2 < minF2) continue;
            if (coarse && !(fx * fx + fy2 <= maxCoarseF2)) continue;
            const bool interior = kx >= kPeakRadius && static_cast<size_t>(kx) + kPeakRadius < wc &&
                                  !(nearDcRow && kx <= kShadingBins + kPeakRadius);
            if (interior) {
                const double* up = rows[kRingOuter - 1] + kx;
                const double* mid = rows[kRingOuter] + kx;
                const double* dn = rows[kRingOuter + 1] + kx;
                if (!(raw > mid[-1] && raw > mid[1] && raw > up[0] && raw > dn[0] && raw > up[-1] &&
                      raw > up[1] && raw > dn[-1] && raw > dn[1])) {
                    continue;  // most bins end here
                }
                bool peak = true;
                for (int r = 2; r <= kPeakRadius && peak; ++r) {
                    for (int dy = -r; dy <= r && peak; ++dy) {
                        const double* row = rows[dy + kRingOuter] + kx;
                        const int step = (dy == -r || dy == r) ? 1 : 2 * r;
                        for (int dx = -r; dx <= r; dx += step) {
                            if (!(raw > row[dx])) {
                                peak = false;
                                break;
                            }
                        }
                    }
                }
                if (!peak) continue;
            }
            const double m = raw * s.scale;
            if (!interior && !IsPeak(s, kx, ky, m)) continue;
            const bool ringInside = kx >= kRingOuter && static_cast<size_t>(kx) + kRingOuter < wc;
            const double bg =
                ringInside
                    ? Background(
                          [&](int dx, int dy) { return rows[dy + kRingOuter][kx + dx] * s.scale; },
                          &scratch)
                    : Background([&](int dx, int dy) { return s.At(kx + dx, ky + dy); }, &scratch);
            const double prom = bg > 0.0 ? m / bg : 1e12;
            const double margin = 20.0 * PortableLog10(prom) -
                                  (coarse ? kCoarseProminenceDb : RequiredProminenceDb(kx, ky));
            if (margin < 0.0) continue;
            Candidate c{kx, ky, m, margin, 0.0, 0.0, 0.0, coarse};
            const double l0 = PortableLog(m);
            c.ox = ParabolicOffset(PortableLog(s.At(kx - 1, ky) + 1e-30), l0,
                                   PortableLog(s.At(kx + 1, ky) + 1e-30));
            c.oy = ParabolicOffset(PortableLog(s.At(kx, ky - 1) + 1e-30), l0,
                                   PortableLog(s.At(kx, ky + 1) + 1e-30));
            c.strength = m / (HannKernel(c.ox) * HannKernel(c.oy));
            cands.push_back(c);
        }
    }
    // Strongest first: a faint pattern in an empty part of the frequency plane can
    // stand out further than a strong carrier among the picture's texture.
    std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
        return a.strength > b.strength;
    });
    return cands;
}

// Steps between two frequencies along one axis, a whole cycle (131072 steps)
// being no difference.
double WrappedSteps(double a) {
    double r = std::fmod(a, kFreqCycleD);
    if (r > kFreqHalfCycleD) r -= kFreqCycleD;
    if (r < -kFreqHalfCycleD) r += kFreqCycleD;
    return r;
}

// A carrier carried into the samples by rounding, or beside another one,
// makes weaker peaks at its harmonics k*f and at sums and differences
// a*f1 + b*f2, each folded back by whole cycles on both axes. A candidate at
// one of them (within a bin and a half plus the fundamentals' uncertainty
// times the order) is their by-product when it is at most a twentieth as
// strong as the carrier (harmonics) or a tenth as strong as the weaker of
// the two (sums and differences). Rounding a carrier of 120 units to 8-bit
// samples leaves harmonics of about one unit where the picture is flat, up to
// orders near 90.
constexpr int kHarmonicOrders = 128;
constexpr int kMixOrders = 3;
constexpr double kHarmonicStrength = 0.05;
constexpr double kMixStrength = 0.1;

struct AcceptedCarrier {
    double h, v;      // refined frequency in steps
    double strength;  // the candidate's
    double magnitude;
    double kx, ky;  // in bins
};

bool IsByProduct(const Candidate& c, const std::vector<AcceptedCarrier>& accepted, double binH,
                 double binV) {
    const double ch = (c.kx + c.ox) * binH, cv = (c.ky + c.oy) * binV;
    constexpr double kStepError = 2.0;  // of a refined frequency, per order
    auto near = [&](double h, double v, int order) {
        const double tolH = 1.5 * binH + kStepError * order, tolV = 1.5 * binV + kStepError * order;
        for (int sign = -1; sign <= 1; sign += 2) {
            if (std::abs(WrappedSteps(ch - sign * h)) < tolH &&
                std::abs(WrappedSteps(cv - sign * v)) < tolV)
                return true;
        }
        return false;
    };
    for (const AcceptedCarrier& a : accepted) {
        if (c.strength > kHarmonicStrength * a.strength) continue;
        for (int k = 2; k <= kHarmonicOrders; ++k) {
            if (near(k * a.h, k * a.v, k)) return true;
        }
    }
    for (size_t i = 0; i < accepted.size(); ++i) {
        for (size_t j = i + 1; j < accepted.size(); ++j) {
            const AcceptedCarrier &p = accepted[i], &q = accepted[j];
            if (c.strength > kMixStrength * std::min(p.strength, q.strength)) continue;
            for (int a = 1; a <= kMixOrders; ++a) {
                for (int b = -kMixOrders; b <= kMixOrders; ++b) {
                    if (b == 0) continue;
                    if (near(a * p.h + b * q.h, a * p.v + b * q.v, a + std::abs(b))) return true;
                }
            }
        }
    }
    return false;
}

// The coarse search's candidates (strongest first) in *out: the
// kept frames high-passed with a box as wide as the longest period searched
// (the picture's shading and large shapes taken off, a carrier of that period
// or shorter kept), transformed as the frames were, their magnitudes summed.
// A coarse candidate within two bins of one of the regular search is left
// out. False when memory ran out.
bool CoarseCandidates(const DetectorState* d, const std::vector<Candidate>& regular,
                      std::vector<Candidate>* out) {
    const double longest =
        std::min(kMaxDetectedPeriodPx, 0.5 * static_cast<double>(std::min(d->w, d->h)));
    if (longest < 2.0 * kCoarseSearchPx) return true;  // too small for coarse carriers
    const size_t nc = d->magSum.size();
    HeapArray<double> mag(nc);
    if (mag.empty()) return false;
    std::fill(mag.data(), mag.data() + nc, 0.0);
    std::vector<int16_t> store;
    DetectorWork own;
    own.plan = d->plan;
    own.in = d->in;
    own.out = d->out;
    for (int k = 0; k < d->keptCount; ++k) {
        const PlaneRef p{d->kept[k].data(), d->w, d->h, d->w};
        const PlaneRef hp = CoarseHighPass(p, longest, &store);
        Transform(d, &own, hp);
        for (size_t j = 0; j < nc; ++j) mag[j] += d->in[j];
    }
    own.plan = nullptr;  // the detector's own: not freed here
    own.in = nullptr;
    own.out = nullptr;
    const std::vector<Candidate> more = FindCandidates(d, mag.data(), d->keptCount, true);
    for (const Candidate& c : more) {
        bool near = false;
        for (const Candidate& e : regular)
            near |= std::abs(e.kx - c.kx) <= 2 && std::abs(e.ky - c.ky) <= 2;
        if (!near) out->push_back(c);
    }
    return true;
}

// A carrier lies over the whole picture: at its refined frequency, fitted in
// each quadrant of every kept frame, with the phase taken relative to the
// whole frame's fit (a carrier's phase may crawl from frame to frame) and
// summed over the frames, each
// quadrant holds at least 40 % of the strongest quadrant's amplitude, within
// 0.45 radian of the whole frame's phase. The picture's own large shapes,
// which make coarse peaks too, lie in one part of it or differ in phase
// between its parts. (Coarse carriers on dense texture measured 76 % and
// 0.21 radian at worst; the picture's peaks that passed the prominence test
// 47 % and 0.6 radian at best.)
constexpr double kQuadrantShare = 0.4;
constexpr double kQuadrantPhase = 0.45;
bool SeenOverWholePicture(const DetectorState* d, double hs, double vs) {
    const CarrierFreq f{static_cast<int32_t>(std::llround(hs)),
                        static_cast<int32_t>(std::llround(vs))};
    const int32_t hw = d->w / 2, hh = d->h / 2;
    Cplx sum[4] = {};
    for (int k = 0; k < d->keptCount; ++k) {
        const PlaneRef p{d->kept[k].data(), d->w, d->h, d->w};
        const CarrierFit whole = FitCarrier(p, f);
        if (!(whole.amplitude > 0.0)) return false;
        const Cplx ref = std::conj(Cplx(whole.i, whole.q)) / whole.amplitude;
        for (int b = 0; b < 4; ++b) {
            const CarrierFit q =
                FitCarrierRegion(p, f, (b & 1) * hw, (b >> 1) * hh, (b & 1) ? d->w - hw : hw,
                                 (b >> 1) ? d->h - hh : hh);
            sum[b] += Cplx(q.i, q.q) * ref;
        }
    }
    double strongest = 0.0;
    for (const Cplx& z : sum) strongest = std::max(strongest, PortableHypot(z.real(), z.imag()));
    for (const Cplx& z : sum) {
        if (!(PortableHypot(z.real(), z.imag()) >= kQuadrantShare * strongest)) return false;
        if (!(std::abs(PortableAtan2(z.imag(), z.real())) <= kQuadrantPhase)) return false;
    }
    return true;
}

// The candidate's frequency below one bin, on the kept frames: the
// Hann-weighted search from the parabolic estimate, then (for all but coarse
// carriers) FitCarrier's own amplitude within a quarter bin.
void RefineCandidate(const DetectorState* d, Refiner* refiner, const Candidate& c, double* hsOut,
                     double* vsOut) {
    const double binH = kFreqCycleD / d->w, binV = kFreqCycleD / d->h;  // steps per bin
    double hs = (c.kx + c.ox) * binH, vs = (c.ky + c.oy) * binV;
    for (int round = 0; round < 3; ++round) {
        refiner->ColumnSums(vs);
        hs = refiner->Search(d->hannX, hs - 0.75 * binH, hs + 0.75 * binH);
        refiner->RowSums(hs);
        vs = refiner->Search(d->hannY, vs - 0.75 * binV, vs + 0.75 * binV);
    }
    // A coarse carrier keeps the Hann-weighted estimate: the unweighted
    // fit's sidelobes along the rows and columns through it pick up the
    // picture's large-scale content, which is strong a few bins away.
    if (PeriodOfSteps(hs, vs) < kCoarsePeriodPx) Polish(d, &hs, &vs, 0.25 * binH, 0.25 * binV);
    *hsOut = hs;
    *vsOut = vs;
}

// A coarse carrier's frequency, from the Hann-weighted estimate on: where
// the summed power of the fits on the kept frames, each high-passed with a
// box of the carrier's period, peaks (PeakOfFits), once on the frames as
// high-passed and once tapered, the two estimates averaged. The texture
// near the carrier pulls the two differently (the untapered fit weighs the
// nearest bins least, the tapered one the farther), and their mean came
// within 7 steps of the true frequency on coarse carriers on dense texture
// where either alone missed by up to 13.
void PeakOnHighPassed(const DetectorState* d, double* hs, double* vs) {
    const double period = PeriodOfSteps(*hs, *vs);
    std::vector<std::vector<int16_t>> store(static_cast<size_t>(d->keptCount));
    std::vector<PlaneRef> planes;
    for (int k = 0; k < d->keptCount; ++k) {
        const PlaneRef p{d->kept[k].data(), d->w, d->h, d->w};
        planes.push_back(CoarseHighPass(p, period, &store[static_cast<size_t>(k)]));
    }
    const FreqD plain = PeakOfFits(planes, FreqD{*hs, *vs});
    for (const PlaneRef& p : planes) TaperPlane(p);
    const FreqD tapered = PeakOfFits(planes, FreqD{*hs, *vs});
    *hs = 0.5 * (plain.h + tapered.h);
    *vs = 0.5 * (plain.v + tapered.v);
}

// Picture texture against a beat carrier. A beat carrier lies over the whole
// picture (its strength may vary a few times across it) and stays with the
// frame; a periodic pattern in the picture (a cloth's weave, a fence) covers
// part of it and travels with the picture's motion. On each kept frame the
// pattern's local energy is measured in tiles four periods wide (at least 32
// pixels; half a tile apart), less the tile's own level of picture and noise
// near that frequency (the energy two cycles per tile to either side). A
// pattern is texture when, measured clearly (its strong tiles 15 dB above
// that level), under 70 % of the tiles carry it (a tile carries it with at
// least 2 % of the strong tiles' energy, and more than its local level), and
// the energy-weighted centre of the tiles moves between the first and the
// last kept frame by a twentieth of a tile or more (at least 1.5 pixels).
constexpr double kTextureEvidence = 30.0;  // strong tiles' energy over the local level
constexpr double kTextureCoverage = 0.7;
constexpr double kTextureWeakTile = 0.02;  // of the strong tiles' energy: still carried
constexpr double kTextureTravel = 0.05;    // of a tile
constexpr double kTextureTravelPx = 1.5;   // at least

struct TileGrid {
    int32_t cell = 0;        // side of a cell; a tile is 2 x 2 cells
    int32_t nx = 0, ny = 0;  // cells across and down
};

// Squared local amplitude of the pattern at (hf, vf) in every tile of one
// plane: cell sums of v, v cos, v sin, cos and sin, then per tile the fit of
// cos and sin about the tile's mean.
void TileAmplitudes(const PlaneRef& p, const TileGrid& g, int64_t hf, int64_t vf,
                    std::vector<double>* out) {
    const int32_t w = g.nx * g.cell, h = g.ny * g.cell;
    std::vector<double> cx(static_cast<size_t>(w)), sx(cx.size()), cy(static_cast<size_t>(h)),
        sy(cy.size());
    CarrierPhases(static_cast<int32_t>(hf), 0, w, cx.data(), sx.data());
    CarrierPhases(static_cast<int32_t>(vf), 0, h, cy.data(), sy.data());
    const size_t cells = static_cast<size_t>(g.nx) * static_cast<size_t>(g.ny);
    std::vector<double> s1(cells, 0.0), sc(cells, 0.0), ss(cells, 0.0), c1(cells, 0.0),
        t1(cells, 0.0);
    for (int32_t y = 0; y < h; ++y) {
        const int16_t* row = p.data + static_cast<ptrdiff_t>(y) * p.stride;
        const double a = cy[static_cast<size_t>(y)], b = sy[static_cast<size_t>(y)];
        const size_t base = static_cast<size_t>(y / g.cell) * static_cast<size_t>(g.nx);
        for (int32_t j = 0; j < g.nx; ++j) {
            double r1 = 0.0, rc = 0.0, rs = 0.0, q1 = 0.0, u1 = 0.0;
            for (int32_t x = j * g.cell; x < (j + 1) * g.cell; ++x) {
                const double c = cx[static_cast<size_t>(x)] * a - sx[static_cast<size_t>(x)] * b;
                const double s = sx[static_cast<size_t>(x)] * a + cx[static_cast<size_t>(x)] * b;
                const double v = row[x];
                r1 += v;
                rc += v * c;
                rs += v * s;
                q1 += c;
                u1 += s;
            }
            const size_t i = base + static_cast<size_t>(j);
            s1[i] += r1;
            sc[i] += rc;
            ss[i] += rs;
            c1[i] += q1;
            t1[i] += u1;
        }
    }
    const int32_t tx = g.nx - 1, ty = g.ny - 1;
    out->assign(static_cast<size_t>(tx) * static_cast<size_t>(ty), 0.0);
    const double n = 4.0 * g.cell * g.cell;
    for (int32_t ty0 = 0; ty0 < ty; ++ty0) {
        for (int32_t tx0 = 0; tx0 < tx; ++tx0) {
            double a1 = 0.0, ac = 0.0, as = 0.0, ab = 0.0, at = 0.0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const size_t i = static_cast<size_t>(ty0 + dy) * static_cast<size_t>(g.nx) +
                                     static_cast<size_t>(tx0 + dx);
                    a1 += s1[i];
                    ac += sc[i];
                    as += ss[i];
                    ab += c1[i];
                    at += t1[i];
                }
            }
            const double m = a1 / n, re = (ac - m * ab) * 2.0 / n, im = (as - m * at) * 2.0 / n;
            (*out)[static_cast<size_t>(ty0) * static_cast<size_t>(tx) + static_cast<size_t>(tx0)] =
                re * re + im * im;
        }
    }
}

bool LooksLikeTexture(const DetectorState* d, int64_t hf, int64_t vf) {
    if (d->keptCount < 2) return false;  // a still picture: nothing travels
    const double period = PeriodOfSteps(static_cast<double>(hf), static_cast<double>(vf));
    TileGrid g;
    g.cell = std::max<int32_t>(16, static_cast<int32_t>(std::lround(2.0 * period)));
    g.nx = d->w / g.cell;
    g.ny = d->h / g.cell;
    if (g.nx < 4 || g.ny < 4) return false;  // under 3 x 3 tiles: no map to judge
    const int32_t tx = g.nx - 1, ty = g.ny - 1;
    const size_t tiles = static_cast<size_t>(tx) * static_cast<size_t>(ty);
    const double off = 2.0 * kFreqCycleD / (2.0 * g.cell);  // two cycles per tile
    std::vector<std::vector<double>> energy(static_cast<size_t>(d->keptCount));
    std::vector<double> mean(tiles, 0.0), level(tiles, 0.0), a, b, c;
    for (int k = 0; k < d->keptCount; ++k) {
        const PlaneRef p{d->kept[k].data(), d->w, d->h, d->w};
        TileAmplitudes(p, g, hf, vf, &a);
        TileAmplitudes(p, g, hf + static_cast<int64_t>(off), vf, &b);
        TileAmplitudes(p, g, hf, vf + static_cast<int64_t>(off), &c);
        std::vector<double>& e = energy[static_cast<size_t>(k)];
        e.resize(tiles);
        for (size_t i = 0; i < tiles; ++i) {
            const double n = 0.5 * (b[i] + c[i]);
            e[i] = std::max(a[i] - n, 0.0);
            mean[i] += e[i] / d->keptCount;
            level[i] += n / d->keptCount;
        }
    }
    std::vector<double> sorted = mean;
    std::sort(sorted.begin(), sorted.end());
    const double strong = sorted[static_cast<size_t>(0.9 * static_cast<double>(tiles - 1))];
    sorted = level;
    std::sort(sorted.begin(), sorted.end());
    const double floor = sorted[tiles / 2];
    size_t covered = 0;
    for (size_t i = 0; i < tiles; ++i)
        covered += mean[i] >= std::max(kTextureWeakTile * strong, level[i]) ? 1 : 0;
    if (!(strong > kTextureEvidence * floor)) return false;  // too faint to map
    if (static_cast<double>(covered) >= kTextureCoverage * static_cast<double>(tiles)) return false;
    auto centre = [&](const std::vector<double>& e, double* cxOut, double* cyOut) {
        double sw = 0.0, sx = 0.0, sy = 0.0;
        for (int32_t y = 0; y < ty; ++y) {
            for (int32_t x = 0; x < tx; ++x) {
                const double v =
                    e[static_cast<size_t>(y) * static_cast<size_t>(tx) + static_cast<size_t>(x)];
                sw += v;
                sx += v * (x + 1.0) * g.cell;
                sy += v * (y + 1.0) * g.cell;
            }
        }
        *cxOut = sw > 0.0 ? sx / sw : 0.0;
        *cyOut = sw > 0.0 ? sy / sw : 0.0;
    };
    double x0, y0, x1, y1;
    centre(energy.front(), &x0, &y0);
    centre(energy.back(), &x1, &y1);
    const double moved = PortableHypot(x1 - x0, y1 - y0);
    return moved >= std::max(kTextureTravelPx, kTextureTravel * 2.0 * g.cell);
}

// The report of a carrier at a normalised frequency: slider values, period,
// angle, amplitude (FitCarrier's on the kept frames, averaged) and confidence.
DetectedCarrier Describe(const DetectorState* d, int64_t hf, int64_t vf, double margin) {
    DetectedCarrier r{};
    r.channel = d->channel;
    SetCarrierFrequency(&r, static_cast<int32_t>(hf), static_cast<int32_t>(vf));
    double amp = 0.0;
    for (int k = 0; k < d->keptCount; ++k) {
        const PlaneRef p{d->kept[k].data(), d->w, d->h, d->w};
        amp += FitCarrier(p, CarrierFreq{r.hFreq, r.vFreq}).amplitude;
    }
    r.amplitude = amp / static_cast<double>(d->keptCount);
    r.confidence = std::clamp(0.1 + 0.9 * margin / kConfidenceSpanDb, 0.0, 1.0);
    return r;
}

}  // namespace

std::vector<DetectedCarrier> DetectorFinish(DetectorState* d, int maxCarriers) {
    std::vector<DetectedCarrier> found;
    if (d == nullptr || d->plan == nullptr || d->frames == 0 || maxCarriers <= 0 ||
        d->keptCount == 0 || d->outOfMemory) {
        return found;
    }
    const std::vector<Candidate> cands = FindCandidates(d, d->magSum.data(), d->frames, false);
    Refiner refiner(d);
    if (!refiner.ok) {
        d->outOfMemory = true;
        return found;
    }
    const double binH = kFreqCycleD / d->w, binV = kFreqCycleD / d->h;  // steps per bin
    std::vector<AcceptedCarrier> accepted;
    int tried = 0, coarseTried = 0;
    auto consider = [&](const Candidate& c) {
        if (!c.coarse && tried >= maxCarriers + kExtraCandidates) return;
        if (c.coarse && coarseTried >= kCoarseTries) return;
        // A peak that a stronger carrier's window sidelobes explain is no carrier.
        for (const AcceptedCarrier& a : accepted) {
            for (int sign = -1; sign <= 1; sign += 2) {
                const double dx = c.kx - sign * a.kx, dy = c.ky - sign * a.ky;
                if (c.magnitude < 8.0 * a.magnitude * HannKernel(dx) * HannKernel(dy)) return;
            }
        }
        if (IsByProduct(c, accepted, binH, binV)) return;
        ++(c.coarse ? coarseTried : tried);

        double hs, vs;
        RefineCandidate(d, &refiner, c, &hs, &vs);
        if (c.coarse) {
            // judged at the Hann-weighted estimate: refined first, a peak of
            // the picture's own coarse content can come to look the same in
            // every quadrant (a clean picture measured 50 % and 0.35 radian
            // at worst there)
            if (!SeenOverWholePicture(d, hs, vs)) return;
            PeakOnHighPassed(d, &hs, &vs);
        }
        int64_t hf = std::llround(hs), vf = std::llround(vs);
        Normalise(&hf, &vf);
        if (PortableHypot(static_cast<double>(hf), static_cast<double>(vf)) <
            kFreqCycleD / kMaxDetectedPeriodPx)
            return;
        for (const DetectedCarrier& e : found) {
            for (int sign = -1; sign <= 1; sign += 2) {  // (h, v) and (-h, -v) are one carrier
                if (std::abs(e.hFreq - sign * hf) < 2.0 * binH &&
                    std::abs(e.vFreq - sign * vf) < 2.0 * binV) {
                    return;
                }
            }
        }
        if (!d->keepTexture && LooksLikeTexture(d, hf, vf)) return;
        found.push_back(Describe(d, hf, vf, c.margin));
        accepted.push_back({hs, vs, c.strength, c.magnitude, hs / binH, vs / binV});
    };
    for (const Candidate& c : cands) {
        if (static_cast<int>(found.size()) >= maxCarriers) break;
        consider(c);
    }
    // The coarse search takes only the places the regular one leaves.
    if (static_cast<int>(found.size()) < maxCarriers) {
        std::vector<Candidate> coarse;
        if (!CoarseCandidates(d, cands, &coarse)) {
            d->outOfMemory = true;
            return {};
        }
        for (const Candidate& c : coarse) {
            if (static_cast<int>(found.size()) >= maxCarriers) break;
            consider(c);
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const DetectedCarrier& a, const DetectedCarrier& b) {
                         return a.amplitude > b.amplitude;
                     });
    return found;
}

void DetectorKeepTexture(DetectorState* d, bool keep) {
    if (d != nullptr) d->keepTexture = keep;
}

bool DetectorOutOfMemory(const DetectorState* d) { return d != nullptr && d->outOfMemory; }
