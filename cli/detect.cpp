#include "cli/detect.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "engine/buffers.h"

// Outline. Every frame added is made zero-mean, windowed with a 2-D Hann window
// and transformed (real to complex, so only kx = 0..w/2 is kept; the other half
// is the complex conjugate). The magnitudes are averaged over the frames. A
// carrier cos(wx*x + wy*y) shows up as a peak of the window's main-lobe shape
// (about two bins either side) at kx = wx*w/(2 pi), ky = wy*h/(2 pi). Natural
// pictures put most of their energy near DC and along ridges, so a peak is
// judged against the median magnitude of a ring of bins around it, not against
// a global level. The strongest peaks are then refined below one bin by
// maximising the Hann-weighted fitted amplitude over a few kept frames, one
// axis at a time: with a separable window the amplitude of a single carrier
// factors into a function of wx times a function of wy, and each 1-D search
// only needs per-column (or per-row) sums.

namespace {

using Cplx = std::complex<double>;

constexpr int kKeptFrames = 4;
constexpr int32_t kMinSide = 16;       // smaller frames give no answer
constexpr int kPeakRadius = 3;         // a peak is the maximum of its 7x7 neighbourhood
constexpr int kRingInner = 4;          // background ring: Chebyshev radius 4..7
constexpr int kRingOuter = 7;
constexpr int kExcludeRadius = 1;      // bins with |kx|, |ky| <= 1 are the picture's DC
constexpr double kMinProminenceDb = 16.0;  // peak over ring median to count as a carrier
constexpr double kFullConfidenceDb = 40.0;
constexpr int kExtraCandidates = 6;    // candidates refined beyond maxCarriers

std::mutex& PlannerLock() {
    static std::mutex m;  // FFTW's planner is not thread-safe
    return m;
}

std::vector<double> HannWindow(int32_t n) {
    std::vector<double> w(static_cast<size_t>(n));
    const double pi = 3.14159265358979323846;
    for (int32_t k = 0; k < n; ++k) {
        w[static_cast<size_t>(k)] = 0.5 - 0.5 * std::cos(2.0 * pi * (k + 0.5) / n);
    }
    return w;
}

}  // namespace

struct DetectorState {
    int32_t w = 0;
    int32_t h = 0;
    int32_t channel = 0;
    int32_t wc = 0;  // w/2 + 1 columns of the half spectrum
    int64_t frames = 0;
    std::vector<double> magSum;  // h rows of wc
    std::vector<double> hannX, hannY;
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
    // Frames kept for the refinement, spread over the input: frame n is kept
    // when n is a multiple of keepStride; the stride doubles when full.
    std::vector<std::vector<int16_t>> kept;
    std::vector<int64_t> keptIndex;
    int64_t keepStride = 1;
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
    d->in = static_cast<float*>(fftwf_malloc(n * sizeof(float)));
    d->out = static_cast<fftwf_complex*>(fftwf_malloc(nc * sizeof(fftwf_complex)));
    if (d->in != nullptr && d->out != nullptr) {
        std::lock_guard<std::mutex> lock(PlannerLock());
        d->plan = fftwf_plan_dft_r2c_2d(h, w, d->in, d->out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    }
    if (d->plan == nullptr) {
        DestroyDetector(d);
        return nullptr;
    }
    d->magSum.assign(nc, 0.0);
    d->hannX = HannWindow(w);
    d->hannY = HannWindow(h);
    return d;
}

void DestroyDetector(DetectorState* d) {
    if (d == nullptr) return;
    if (d->plan != nullptr) {
        std::lock_guard<std::mutex> lock(PlannerLock());
        fftwf_destroy_plan(d->plan);
    }
    fftwf_free(d->in);
    fftwf_free(d->out);
    delete d;
}

void DetectorAddFrame(DetectorState* d, const PlaneRef& plane) {
    if (d == nullptr || plane.data == nullptr || plane.w != d->w || plane.h != d->h) return;
    const int64_t index = d->frames++;
    if (d->plan == nullptr) return;
    const int32_t w = d->w, h = d->h;

    int64_t sum = 0;
    for (int32_t y = 0; y < h; ++y) {
        const int16_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
        for (int32_t x = 0; x < w; ++x) sum += row[x];
    }
    const double mean = static_cast<double>(sum) / (static_cast<double>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        const int16_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
        float* dst = d->in + static_cast<ptrdiff_t>(y) * w;
        const double wy = d->hannY[static_cast<size_t>(y)];
        for (int32_t x = 0; x < w; ++x) {
            dst[x] = static_cast<float>((row[x] - mean) * wy * d->hannX[static_cast<size_t>(x)]);
        }
    }
    fftwf_execute(d->plan);
    const size_t nc = d->magSum.size();
    for (size_t k = 0; k < nc; ++k) {
        d->magSum[k] += std::hypot(static_cast<double>(d->out[k][0]), static_cast<double>(d->out[k][1]));
    }

    if (index % d->keepStride == 0) {
        std::vector<int16_t> copy(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y) {
            const int16_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
            std::copy(row, row + w, copy.begin() + static_cast<ptrdiff_t>(y) * w);
        }
        d->kept.push_back(std::move(copy));
        d->keptIndex.push_back(index);
        if (static_cast<int>(d->kept.size()) > kKeptFrames) {
            d->keepStride *= 2;
            size_t o = 0;
            for (size_t k = 0; k < d->kept.size(); ++k) {
                if (d->keptIndex[k] % d->keepStride != 0) continue;
                d->kept[o] = std::move(d->kept[k]);
                d->keptIndex[o] = d->keptIndex[k];
                ++o;
            }
            d->kept.resize(o);
            d->keptIndex.resize(o);
        }
    }
}

void SplitFrequency(int32_t freq, int32_t* coarse, int32_t* fine) {
    const int32_t f = std::clamp(freq, -256 * 257, 256 * 257);
    int32_t c = (f >= 0 ? f + 128 : f - 128) / 256;  // nearest, halves away from zero
    c = std::clamp(c, -256, 256);
    *coarse = c;
    *fine = f - 256 * c;
}

namespace {

// Averaged magnitude at any signed bin, through periodicity and conjugate symmetry.
struct Spectrum {
    const DetectorState* d;
    double scale;  // 1 / frames
    double At(int64_t kx, int64_t ky) const {
        const int64_t w = d->w, h = d->h;
        kx = ((kx % w) + w) % w;
        ky = ((ky % h) + h) % h;
        if (kx >= d->wc) {
            kx = (w - kx) % w;
            ky = (h - ky) % h;
        }
        return d->magSum[static_cast<size_t>(ky * d->wc + kx)] * scale;
    }
};

struct Candidate {
    int32_t kx, ky;  // kx >= 0, ky signed
    double magnitude;
    double prominence;  // magnitude / ring median
};

bool IsPeak(const Spectrum& s, int32_t kx, int32_t ky, double m) {
    for (int r = 1; r <= kPeakRadius; ++r) {
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
                if (!(m > s.At(kx + dx, ky + dy))) return false;
            }
        }
    }
    return true;
}

double RingMedian(const Spectrum& s, int32_t kx, int32_t ky, std::vector<double>* scratch) {
    scratch->clear();
    for (int dy = -kRingOuter; dy <= kRingOuter; ++dy) {
        for (int dx = -kRingOuter; dx <= kRingOuter; ++dx) {
            if (std::max(std::abs(dx), std::abs(dy)) < kRingInner) continue;
            scratch->push_back(s.At(kx + dx, ky + dy));
        }
    }
    auto mid = scratch->begin() + static_cast<ptrdiff_t>(scratch->size() / 2);
    std::nth_element(scratch->begin(), mid, scratch->end());
    return *mid;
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
    const double pi = 3.14159265358979323846;
    const double a = std::abs(delta);
    if (a < 1e-9) return 1.0;
    if (std::abs(a - 1.0) < 1e-9) return 0.5;
    return std::abs(std::sin(pi * a) / (pi * a) / (1.0 - a * a));
}

// Hann-weighted fitted amplitude summed over the kept frames, searched one axis
// at a time.
struct Refiner {
    const DetectorState* d;
    std::vector<double> means;  // Hann-weighted mean of each kept frame
    std::vector<std::vector<Cplx>> sums;  // per frame: column or row sums

    explicit Refiner(const DetectorState* ds) : d(ds) {
        double wsum = 0.0;
        for (double a : d->hannX) wsum += a;
        double hsum = 0.0;
        for (double b : d->hannY) hsum += b;
        for (const auto& f : d->kept) {
            double s = 0.0;
            for (int32_t y = 0; y < d->h; ++y) {
                double r = 0.0;
                const int16_t* row = f.data() + static_cast<ptrdiff_t>(y) * d->w;
                for (int32_t x = 0; x < d->w; ++x) r += d->hannX[static_cast<size_t>(x)] * row[x];
                s += d->hannY[static_cast<size_t>(y)] * r;
            }
            means.push_back(s / (wsum * hsum));
        }
        sums.resize(d->kept.size());
    }

    static std::vector<Cplx> Twiddles(const std::vector<double>& window, double freqSteps) {
        std::vector<Cplx> t(window.size());
        const double omega = freqSteps * kFreqStep;
        for (size_t n = 0; n < window.size(); ++n) {
            const double ph = omega * static_cast<double>(n);
            t[n] = window[n] * Cplx(std::cos(ph), -std::sin(ph));
        }
        return t;
    }

    // sums[f][x] = sum over rows of hannY * e^{-i wy y} * (p - mean).
    void ColumnSums(double vSteps) {
        const std::vector<Cplx> ty = Twiddles(d->hannY, vSteps);
        for (size_t f = 0; f < d->kept.size(); ++f) {
            std::vector<double> re(static_cast<size_t>(d->w), 0.0), im(static_cast<size_t>(d->w), 0.0);
            const double m = means[f];
            for (int32_t y = 0; y < d->h; ++y) {
                const int16_t* row = d->kept[f].data() + static_cast<ptrdiff_t>(y) * d->w;
                const double tr = ty[static_cast<size_t>(y)].real(), ti = ty[static_cast<size_t>(y)].imag();
                for (int32_t x = 0; x < d->w; ++x) {
                    const double v = row[x] - m;
                    re[static_cast<size_t>(x)] += tr * v;
                    im[static_cast<size_t>(x)] += ti * v;
                }
            }
            sums[f].resize(static_cast<size_t>(d->w));
            for (int32_t x = 0; x < d->w; ++x) {
                sums[f][static_cast<size_t>(x)] = Cplx(re[static_cast<size_t>(x)], im[static_cast<size_t>(x)]);
            }
        }
    }

    // sums[f][y] = sum over columns of hannX * e^{-i wx x} * (p - mean).
    void RowSums(double hSteps) {
        const std::vector<Cplx> tx = Twiddles(d->hannX, hSteps);
        for (size_t f = 0; f < d->kept.size(); ++f) {
            sums[f].resize(static_cast<size_t>(d->h));
            const double m = means[f];
            for (int32_t y = 0; y < d->h; ++y) {
                const int16_t* row = d->kept[f].data() + static_cast<ptrdiff_t>(y) * d->w;
                double re = 0.0, im = 0.0;
                for (int32_t x = 0; x < d->w; ++x) {
                    const double v = row[x] - m;
                    re += tx[static_cast<size_t>(x)].real() * v;
                    im += tx[static_cast<size_t>(x)].imag() * v;
                }
                sums[f][static_cast<size_t>(y)] = Cplx(re, im);
            }
        }
    }

    // Objective along the axis the sums were made for.
    double Along(const std::vector<double>& window, double freqSteps) const {
        const std::vector<Cplx> t = Twiddles(window, freqSteps);
        double total = 0.0;
        for (const auto& s : sums) {
            Cplx z = 0.0;
            for (size_t n = 0; n < s.size(); ++n) z += t[n] * s[n];
            total += std::abs(z);
        }
        return total;
    }

    // Golden-section maximum of Along() on [lo, hi].
    double Search(const std::vector<double>& window, double lo, double hi) const {
        const double g = 0.6180339887498949;
        double a = lo, b = hi;
        double c = b - g * (b - a), e = a + g * (b - a);
        double fc = Along(window, c), fe = Along(window, e);
        while (b - a > 0.02) {
            if (fc > fe) {
                b = e;
                e = c;
                fe = fc;
                c = b - g * (b - a);
                fc = Along(window, c);
            } else {
                a = c;
                c = e;
                fc = fe;
                e = a + g * (b - a);
                fe = Along(window, e);
            }
        }
        return 0.5 * (a + b);
    }
};

// (hFreq, vFreq) and (-hFreq, -vFreq) are the same stripes, as are frequencies
// a whole cycle apart: hFreq in 0..65536, and vFreq > 0 when hFreq is 0.
void Normalise(int64_t* hf, int64_t* vf) {
    auto wrap = [](int64_t v) {
        v = ((v % 131072) + 131072) % 131072;
        return v > 65536 ? v - 131072 : v;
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

std::vector<DetectedCarrier> DetectorFinish(DetectorState* d, int maxCarriers) {
    std::vector<DetectedCarrier> found;
    if (d == nullptr || d->plan == nullptr || d->frames == 0 || maxCarriers <= 0 || d->kept.empty()) {
        return found;
    }
    const Spectrum s{d, 1.0 / static_cast<double>(d->frames)};
    const int32_t w = d->w, h = d->h;
    const int32_t kyLo = -((h - 1) / 2), kyHi = h / 2;

    std::vector<Candidate> cands;
    std::vector<double> scratch;
    for (int32_t ky = kyLo; ky <= kyHi; ++ky) {
        for (int32_t kx = 0; kx <= w / 2; ++kx) {
            if (kx == 0 && ky <= 0) continue;
            if (2 * kx == w && ky < 0) continue;
            if (std::abs(kx) <= kExcludeRadius && std::abs(ky) <= kExcludeRadius) continue;
            const double m = s.At(kx, ky);
            if (!(m > 0.0) || !IsPeak(s, kx, ky, m)) continue;
            const double bg = RingMedian(s, kx, ky, &scratch);
            const double prom = bg > 0.0 ? m / bg : 1e12;
            if (20.0 * std::log10(prom) < kMinProminenceDb) continue;
            cands.push_back({kx, ky, m, prom});
        }
    }
    std::sort(cands.begin(), cands.end(),
              [](const Candidate& a, const Candidate& b) { return a.prominence > b.prominence; });

    Refiner refiner(d);
    const double binH = 131072.0 / w, binV = 131072.0 / h;  // steps per bin
    struct Accepted {
        double kx, ky, magnitude;
    };
    std::vector<Accepted> accepted;
    int tried = 0;
    for (const Candidate& c : cands) {
        if (static_cast<int>(found.size()) >= maxCarriers || tried >= maxCarriers + kExtraCandidates) break;
        // A peak that a stronger carrier's window sidelobes explain is no carrier.
        bool leak = false;
        for (const Accepted& a : accepted) {
            for (int sign = -1; sign <= 1; sign += 2) {
                const double dx = c.kx - sign * a.kx, dy = c.ky - sign * a.ky;
                if (c.magnitude < 8.0 * a.magnitude * HannKernel(dx) * HannKernel(dy)) leak = true;
            }
        }
        if (leak) continue;
        ++tried;

        const double l0 = std::log(c.magnitude);
        const double ox = ParabolicOffset(std::log(s.At(c.kx - 1, c.ky) + 1e-30), l0,
                                          std::log(s.At(c.kx + 1, c.ky) + 1e-30));
        const double oy = ParabolicOffset(std::log(s.At(c.kx, c.ky - 1) + 1e-30), l0,
                                          std::log(s.At(c.kx, c.ky + 1) + 1e-30));
        double hs = (c.kx + ox) * binH, vs = (c.ky + oy) * binV;
        for (int round = 0; round < 3; ++round) {
            refiner.ColumnSums(vs);
            hs = refiner.Search(d->hannX, hs - 0.75 * binH, hs + 0.75 * binH);
            refiner.RowSums(hs);
            vs = refiner.Search(d->hannY, vs - 0.75 * binV, vs + 0.75 * binV);
        }
        int64_t hf = std::llround(hs), vf = std::llround(vs);
        Normalise(&hf, &vf);

        bool duplicate = false;
        for (const DetectedCarrier& e : found) {
            if (std::abs(e.hFreq - hf) < 2.0 * binH && std::abs(e.vFreq - vf) < 2.0 * binV) duplicate = true;
        }
        if (duplicate) continue;

        DetectedCarrier r{};
        r.channel = d->channel;
        r.hFreq = static_cast<int32_t>(hf);
        r.vFreq = static_cast<int32_t>(vf);
        SplitFrequency(r.hFreq, &r.hCoarse, &r.hFine);
        SplitFrequency(r.vFreq, &r.vCoarse, &r.vFine);
        const double norm = std::hypot(static_cast<double>(hf), static_cast<double>(vf));
        r.periodPx = norm > 0.0 ? 131072.0 / norm : 0.0;
        r.angleDeg = std::atan2(static_cast<double>(vf), static_cast<double>(hf)) * 180.0 /
                     3.14159265358979323846;
        double amp = 0.0;
        for (const auto& f : d->kept) {
            const PlaneRef p{const_cast<int16_t*>(f.data()), w, h, w};
            amp += FitCarrier(p, CarrierFreq{r.hFreq, r.vFreq}).amplitude;
        }
        r.amplitude = amp / static_cast<double>(d->kept.size());
        const double db = 20.0 * std::log10(c.prominence);
        r.confidence = std::clamp(0.1 + 0.9 * (db - kMinProminenceDb) / (kFullConfidenceDb - kMinProminenceDb),
                                  0.0, 1.0);
        found.push_back(r);
        accepted.push_back({hs / binH, vs / binV, c.magnitude});
    }
    return found;
}
