#include "analysis/measuring/left_measure.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "common/portable_math.h"
#include "common/frequency.h"

namespace {

// The envelope's terms: Legendre polynomials P_a(u) P_b(v), a + b <= 2.
constexpr int kTermA[kEnvelopeTerms] = {0, 1, 0, 1, 2, 0};
constexpr int kTermB[kEnvelopeTerms] = {0, 0, 1, 1, 0, 2};

// P_a at u in -1..1.
double Legendre(int a, double u) {
    if (a == 0) return 1.0;
    if (a == 1) return u;
    return 1.5 * u * u - 0.5;
}

// cos and sin of the phase f * n (steps, pi/65536 rad per pixel), reduced to
// a turn first so that every build gets the same bits.
void PhaseAt(double f, int32_t n, double* c, double* s) {
    const double turns = f * static_cast<double>(n) / kFreqCycleD;
    RadCosSin(2.0 * kPortablePi * (turns - std::floor(turns)), c, s);
}

// Per axis of a part: e^{-i w n} and the weights (taper times P_a) of each n.
struct Axis {
    std::vector<double> c, s;
    std::vector<double> weight[3];
    double norm[3] = {0.0, 0.0, 0.0};   // sum of weight^2 (the shading's fit)
    double wnorm[3] = {0.0, 0.0, 0.0};  // sum of taper * P_a^2 (the envelope's weighted fit)
    double pnorm[3] = {0.0, 0.0, 0.0};  // sum of P_a^2 (the envelope's power over the part)
};

void MakeAxis(int32_t n, double f, bool taper, Axis* a) {
    a->c.resize(static_cast<size_t>(n));
    a->s.resize(static_cast<size_t>(n));
    for (int k = 0; k < 3; ++k) {
        a->weight[k].resize(static_cast<size_t>(n));
        a->norm[k] = a->wnorm[k] = a->pnorm[k] = 0.0;
    }
    for (int32_t i = 0; i < n; ++i) {
        PhaseAt(f, i, &a->c[static_cast<size_t>(i)], &a->s[static_cast<size_t>(i)]);
        const double u = 2.0 * (i + 0.5) / n - 1.0;
        double w = 1.0;
        if (taper) {
            double cu = 0.0, su = 0.0;
            RadCosSin(kPortablePi * u, &cu, &su);
            w = 0.5 * (1.0 + cu);  // Hann: the carrier beside leaks nothing in
        }
        for (int k = 0; k < 3; ++k) {
            const double l = Legendre(k, u), v = w * l;
            a->weight[k][static_cast<size_t>(i)] = v;
            a->norm[k] += v * v;
            a->wnorm[k] += v * l;
            a->pnorm[k] += l * l;
        }
    }
}

// The grid of a plane's samples: the greatest common divisor of their
// differences from the first (every 4th row read), up to 256 units.
void FindGrid(const PlaneRef& p, int32_t* step, int32_t* offset) {
    const int32_t first = p.data[0];
    int32_t g = 0;
    for (int32_t y = 0; y < p.h && g != 1; y += 4) {
        const int16_t* row = p.data + static_cast<ptrdiff_t>(y) * p.stride;
        for (int32_t x = 0; x < p.w && g != 1; ++x) g = std::gcd(g, std::abs(row[x] - first));
    }
    if (g <= 1 || g > 256) {
        *step = 0;
        *offset = 0;
        return;
    }
    *step = g;
    *offset = ((first % g) + g) % g;
}

// A sample as the output holds it: rounded to the grid (none: as it is).
struct Reader {
    int32_t step = 0, offset = 0;
    double operator()(int16_t v) const {
        if (step <= 1) return v;
        return static_cast<double>(step) * std::floor((v - offset) / static_cast<double>(step) + 0.5) +
               offset;
    }
};

// The part's smooth shading: the same six terms at DC, fitted. Its
// leakage through the part's edges would reach the carrier's frequency
// (the picture's mean alone, of a hundred levels, leaks about a tenth of a
// level into the envelope's odd terms), so it is taken off first.
struct Shading {
    double c[3][3] = {};  // [a][b], a + b <= 2
};

Shading FitShading(const PlaneRef& p, const Reader& read) {
    Axis ax, ay;
    MakeAxis(p.w, 0.0, false, &ax);
    MakeAxis(p.h, 0.0, false, &ay);
    Shading sh;
    for (int32_t y = 0; y < p.h; ++y) {
        const int16_t* row = p.data + static_cast<ptrdiff_t>(y) * p.stride;
        double r[3] = {0.0, 0.0, 0.0};
        for (int32_t x = 0; x < p.w; ++x) {
            const double d = read(row[x]);
            for (int a = 0; a < 3; ++a) r[a] += d * ax.weight[a][static_cast<size_t>(x)];
        }
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; a + b <= 2; ++b) sh.c[a][b] += r[a] * ay.weight[b][static_cast<size_t>(y)];
        }
    }
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; a + b <= 2; ++b) {
            const double norm = ax.norm[a] * ay.norm[b];
            sh.c[a][b] = norm > 0.0 ? sh.c[a][b] / norm : 0.0;
        }
    }
    return sh;
}

// The envelope's power per pixel on one part at f: the envelope fitted to
// 2 (d - shading) e^{-i phase} by least squares weighted with a Hann taper
// (each term on its own: they are about orthogonal), mean |E|^2 / 2 over the
// part. The taper keeps the picture's strong low frequencies (through the
// part's edges) and a carrier beside out of the terms; a steady carrier of
// amplitude A gives A^2 / 2 all the same, and the picture's share at any
// frequency is read by the same estimator.
double EnvelopePower(const PlaneRef& p, const Reader& read, const Shading& sh, FreqD f) {
    const int terms = EnvelopeTermsOf(p.w, p.h);
    Axis ax, ay;
    MakeAxis(p.w, f.h, terms > 1, &ax);
    MakeAxis(p.h, f.v, terms > 1, &ay);
    // the shading's row terms P_a'(u) through each row sum: k[a][a']
    double kr[3][3] = {}, ki[3][3] = {};
    for (int32_t x = 0; x < p.w; ++x) {
        const size_t i = static_cast<size_t>(x);
        const double u = 2.0 * (x + 0.5) / p.w - 1.0;
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                const double v = ax.weight[a][i] * Legendre(b, u);
                kr[a][b] += v * ax.c[i];
                ki[a][b] -= v * ax.s[i];
            }
        }
    }
    double zr[3][3] = {}, zi[3][3] = {};  // [a][b]
    for (int32_t y = 0; y < p.h; ++y) {
        const int16_t* row = p.data + static_cast<ptrdiff_t>(y) * p.stride;
        double rr[3] = {0.0, 0.0, 0.0}, ri[3] = {0.0, 0.0, 0.0};
        for (int32_t x = 0; x < p.w; ++x) {
            const size_t i = static_cast<size_t>(x);
            const double d = read(row[x]);
            const double dc = d * ax.c[i], ds = -d * ax.s[i];
            for (int a = 0; a < 3; ++a) {
                rr[a] += dc * ax.weight[a][i];
                ri[a] += ds * ax.weight[a][i];
            }
        }
        // the shading of this row, in P_a'(u)
        const double v = 2.0 * (y + 0.5) / p.h - 1.0;
        double e[3];
        for (int a = 0; a < 3; ++a) {
            e[a] = 0.0;
            for (int b = 0; a + b <= 2; ++b) e[a] += sh.c[a][b] * Legendre(b, v);
        }
        for (int a = 0; a < 3; ++a) {
            for (int k = 0; k < 3; ++k) {
                rr[a] -= e[k] * kr[a][k];
                ri[a] -= e[k] * ki[a][k];
            }
        }
        // times e^{-i wv y}
        const size_t j = static_cast<size_t>(y);
        const double c = ay.c[j], s = -ay.s[j];
        for (int a = 0; a < 3; ++a) {
            const double er = rr[a] * c - ri[a] * s, ei = rr[a] * s + ri[a] * c;
            for (int b = 0; a + b <= 2; ++b) {
                zr[a][b] += er * ay.weight[b][j];
                zi[a][b] += ei * ay.weight[b][j];
            }
        }
    }
    double power = 0.0;
    for (int t = 0; t < terms; ++t) {
        const int a = kTermA[t], b = kTermB[t];
        const double wn = ax.wnorm[a] * ay.wnorm[b];
        if (!(wn > 0.0)) continue;
        // c = 2 z / wn; sum over the part of |c P|^2 / 2
        power += 2.0 * (zr[a][b] * zr[a][b] + zi[a][b] * zi[a][b]) / (wn * wn) * ax.pnorm[a] *
                 ay.pnorm[b];
    }
    return power / (static_cast<double>(p.w) * p.h);
}

// The picture's share of EnvelopePower at f, from the same estimator at four
// frequencies kFloorCycles across the part beside it (each pair's geometric
// mean follows a spectrum's slope); a frequency within three cycles of DC is
// skipped (the picture's mean and gradients), and with none left the part's
// own power is all picture.
double FloorPower(const PlaneRef& p, const Reader& read, const Shading& sh, FreqD f) {
    const double dh = kFloorCycles * kFreqCycleD / p.w, dv = kFloorCycles * kFreqCycleD / p.h;
    const FreqD beside[4] = {{f.h + dh, f.v}, {f.h - dh, f.v}, {f.h, f.v + dv}, {f.h, f.v - dv}};
    double side[4] = {-1.0, -1.0, -1.0, -1.0};
    for (int k = 0; k < 4; ++k) {
        const double ch = std::abs(beside[k].h) * p.w / kFreqCycleD,
                     cv = std::abs(beside[k].v) * p.h / kFreqCycleD;
        if (ch < 3.0 && cv < 3.0) continue;
        side[k] = EnvelopePower(p, read, sh, beside[k]);
    }
    double sum = 0.0;
    int pairs = 0;
    for (int k = 0; k < 4; k += 2) {
        const double a = side[k], b = side[k + 1];
        if (a < 0.0 && b < 0.0) continue;
        sum += a >= 0.0 && b >= 0.0 ? std::sqrt(a * b) : std::max(a, b);
        ++pairs;
    }
    if (pairs == 0) return EnvelopePower(p, read, sh, f);
    return sum / pairs;
}

void MeasurePart(const PlaneRef& p, FreqD f, const Reader& read, LeftSums* s) {
    if (p.w < 8 || p.h < 4) return;
    const Shading sh = FitShading(p, read);
    const double floor = FloorPower(p, read, sh, f);
    s->carrier += EnvelopePower(p, read, sh, f);
    s->floor += floor;
    s->kept += floor;
    s->spread += floor * floor / EnvelopeTermsOf(p.w, p.h);
    s->parts += 1.0;
}

// The scatter of the envelope's picture share and of its estimate: about
// the floor over the root of the terms, per part (the estimate's four
// readings add a quarter to the terms measured).
double Scatter(const LeftSums& s) {
    return std::sqrt(1.25 * s.spread);
}

LeftSums Measure(const PlaneRef& plane, FreqD f, bool fields, const Reader& read) {
    LeftSums s;
    if (plane.data == nullptr || plane.w <= 0 || plane.h <= 0) return s;
    if (fields && plane.h >= 8) {
        const FreqD ff = FieldFreq(f);
        for (int parity = 0; parity < 2; ++parity)
            MeasurePart(FieldOf(plane, parity), ff, read, &s);
    } else if (plane.h >= 8) {
        MeasurePart(plane, f, read, &s);
    }
    return s;
}

}  // namespace

int EnvelopeTermsOf(int32_t w, int32_t h) {
    return static_cast<int64_t>(w) * h >= kSmoothPartPixels ? kEnvelopeTerms : 1;
}

LeftSums MeasureLeft(const PlaneRef& plane, FreqD f, bool fields) {
    LeftSums s = Measure(plane, f, fields, Reader{});
    if (s.parts > 0.0) FindGrid(plane, &s.step, &s.offset);
    return s;
}

LeftSums MeasureAfter(const PlaneRef& plane, FreqD f, bool fields, const LeftSums& before,
                      double taken) {
    LeftSums s = Measure(plane, f, fields, Reader{before.step, before.offset});
    s.step = before.step;
    s.offset = before.offset;
    if (before.parts == s.parts && before.floor < s.floor) {
        s.floor = before.floor;
        s.spread = before.spread;
    }
    // what the fit took was the picture before it
    const double share = std::clamp(taken, 0.0, 1.0);
    s.taken = share * before.floor;
    s.kept = (1.0 - share) * s.floor;
    return s;
}

double PictureTaken(FreqD f, int32_t w, int32_t h, bool fields, bool local, int32_t window) {
    (void)f;
    const int32_t partH = fields ? h / 2 : h;
    const double terms = EnvelopeTermsOf(w, partH);
    if (!local || window <= 0) return 1.0 / terms;
    // a grid of windows follows as many smooth terms as it has windows
    const double across = static_cast<double>(w) / window;
    const double down = static_cast<double>(partH) / window;
    return std::clamp(across * down / terms, 1.0 / terms, 1.0);
}

double ResidualPower(const LeftSums& s) {
    if (!(s.parts > 0.0)) return 0.0;
    return std::max(s.carrier - s.kept + s.taken, 0.0) / s.parts;
}

double PictureLevel(const LeftSums& s) {
    if (!(s.parts > 0.0)) return 0.0;
    // the taken share is an expectation: the picture's actual share in the
    // one term a whole-frame fit takes scatters by as much as its mean
    return (2.0 * Scatter(s) + s.taken) / s.parts;
}

double CarrierPower(const LeftSums& s) {
    return std::max(ResidualPower(s), PictureLevel(s));
}

double ClaimedLeft(const LeftSums& s) { return CarrierPower(s); }

bool CarrierAboveFloor(const LeftSums& s) {
    return s.parts > 0.0 &&
           s.carrier - s.kept + s.taken > 2.0 * Scatter(s) + s.taken;
}

bool CarrierPresent(const LeftSums& before) {
    if (!(before.parts > 0.0)) return false;
    const double c = before.carrier - before.floor;
    return c > 4.0 * Scatter(before) && c > before.floor;
}

bool FellShort(const LeftSums& before, const LeftSums& after, bool removed, double shortDb) {
    if (!(before.parts > 0.0)) return false;
    const bool present = CarrierPresent(before);
    if (!removed) return present;
    if (!present) return true;
    // what is left under the picture's share cannot be told from it
    return CarrierAboveFloor(after) && DbLeft(before, after) > shortDb;
}

double DbRemoved(const LeftSums& before, const LeftSums& after) {
    const double b = CarrierPower(before);
    if (!(b > 0.0) || !(after.parts > 0.0)) return 0.0;
    const double a = std::max(ClaimedLeft(after), b * 1e-10);
    const double db = 10.0 * PortableLog10(b / a);
    // nothing there before: nothing was removed, whatever the after holds
    return CarrierPresent(before) ? db : std::min(db, 0.0);
}
