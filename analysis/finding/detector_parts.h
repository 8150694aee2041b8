// The detector's parts and what they share: the accumulated state, the
// constants, the candidate record and the steps each part gives the others.
// Only analysis/finding/ includes this.
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "analysis/finding/dft.h"
#include "analysis/finding/detect.h"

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

namespace detector {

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
constexpr int kJudgedOutCandidates = 8;     // left alone without counting against those
constexpr size_t kMotionPeaks = 6;
constexpr double kClearConfidence = 0.5;    // ranked before the rest, whatever their strength          // peaks taken off before the picture's motion is measured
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

Shading FitShading(const int16_t* data, ptrdiff_t stride, int32_t w, int32_t h);
// One row with the shading taken off, as doubles.
void Deshade(const Shading& t, const int16_t* row, int32_t y, double* out);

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

}  // namespace detector

struct DetectorState {
    const AnalysisKernels* kernels = nullptr;  // the table its fits run on
    int32_t w = 0;
    int32_t h = 0;
    int32_t channel = 0;
    int32_t wc = 0;  // w/2 + 1 columns of the half spectrum
    int64_t frames = 0;
    detector::HeapArray<double> magSum;  // h rows of wc
    std::vector<double> hannX, hannY;
    RealDft2d* plan = nullptr;
    double* in = nullptr;       // w x h, the windowed frame
    DftComplex* out = nullptr;  // h x wc
    // Frames kept for the refinement, spread over the input: frame n is kept
    // when n is a multiple of keepStride; the stride doubles when full.
    detector::HeapArray<int16_t> kept[detector::kKeptFrames + 1];  // w x h each
    int64_t keptIndex[detector::kKeptFrames + 1] = {};
    int keptCount = 0;
    int64_t keepStride = 1;
    bool outOfMemory = false;
    bool keepTexture = false;  // report patterns that look like picture texture too
    std::vector<LeftAlonePattern> leftAlone;  // by the last DetectorFinish
};

struct DetectorWork {
    RealDft2d* plan = nullptr;
    double* in = nullptr;       // w x h, the windowed frame; then the magnitudes
    DftComplex* out = nullptr;  // h x wc
    int32_t w = 0, h = 0;
    bool ready = false;  // magnitudes of a frame of the detector's size are in `in`
};

namespace detector {

// The frame's magnitude spectrum, left in k->in (h rows of w/2 + 1).
void Transform(const DetectorState* d, DetectorWork* k, const PlaneRef& plane);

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

// Peaks (peaks.cpp): every bin that passes the peak and prominence tests.
std::vector<Candidate> FindCandidates(const DetectorState* d, const double* mag, int64_t frames,
                                      bool coarse);
// Magnitude of the Hann window's transform at a distance of `delta` bins,
// relative to its centre (large-N form).
double HannKernel(double delta);

// Refinement below one bin (refinement.cpp).
// Hann-weighted fitted amplitude summed over the kept frames, searched one axis
// at a time. The kept frames are held with their shading taken off.
struct Refiner {
    const DetectorState* d;
    HeapArray<float> flat[kKeptFrames + 1];  // per kept frame, w x h
    int frames = 0;
    bool ok = true;                       // false: memory ran out
    std::vector<std::vector<Cplx>> sums;  // per frame: column or row sums

    explicit Refiner(const DetectorState* ds);
    // window[n] * e^{-i omega n}, real and imaginary parts apart.
    static void Twiddles(const std::vector<double>& window, double freqSteps,
                         std::vector<double>* re, std::vector<double>* im);
    // sums[f][x] = sum over rows of hannY * e^{-i wy y} * (p - shading).
    void ColumnSums(double vSteps);
    // sums[f][y] = sum over columns of hannX * e^{-i wx x} * (p - shading).
    void RowSums(double hSteps);
    // Objective along the axis the sums were made for.
    double Along(const std::vector<double>& window, double freqSteps) const;
    double Search(const std::vector<double>& window, double lo, double hi) const;
};
// A candidate's frequency below one bin, on the kept frames.
void RefineCandidate(const DetectorState* d, Refiner* refiner, const Candidate& c, double* hsOut,
                     double* vsOut);
// (hFreq, vFreq) normalised: hFreq in 0..65536, and vFreq > 0 when hFreq is 0.
void Normalise(int64_t* hf, int64_t* vf);

// The coarse search (coarse_search.cpp).
// Its candidates, strongest first, in *out; false when memory ran out.
bool CoarseCandidates(const DetectorState* d, const std::vector<Candidate>& regular,
                      std::vector<Candidate>* out);
// A carrier lies over the whole picture: every quadrant holds it, in phase.
bool SeenOverWholePicture(const DetectorState* d, double hs, double vs);
// A coarse carrier's frequency, from the Hann-weighted estimate on.
void PeakOnHighPassed(const DetectorState* d, double* hs, double* vs);

// Picture texture (texture.cpp): whether the pattern at (hf, vf) is the
// picture's own rather than a beat carrier.
bool LooksLikeTexture(const DetectorState* d, int64_t hf, int64_t vf);

}  // namespace detector
