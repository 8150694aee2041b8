/*
 * Computes unscaled forward transforms: batched complex ones of one dimension, and from them the
 * half spectrum of a real plane. CreateDftPlan splits the length into small radices, which RunDft
 * applies as stages alternating between the caller's data and the plan's work array. A length with
 * a prime factor too large for that is turned into a convolution and run on an inner plan whose
 * length is a power of two. RunRealDft2d transforms rows in pairs, then columns in bands. Plans
 * own the scratch memory their runs write, so two threads must not run one plan at once.
 */
#include "analysis/finding/dft.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/portable_math.h"

// Stockham decimation in frequency. Before a stage of radix p the data holds S
// interleaved sub-sequences of length M (sub-sequence s at elements s + S*n);
// the stage splits each into p of length M/p:
//   B[s + S*f + S*p*n1] = w_M^(n1*f) * sum_q A[s + S*(n1 + (M/p)*q)] w_p^(q*f)
// with w_M^(n1*f) = w_N^(S*n1*f). After the last stage (M = 1) element k is bin
// k: the sub-sequence index collects the output digits lowest first.

namespace {

constexpr int32_t kMaxDirectPrime = 61;  // larger prime factors go through Bluestein
// Ample: a length of at most 2^28 has at most 28 prime factors, and taking 4s first makes the list
// shorter still.
constexpr int kMaxStages = 40;
constexpr int64_t kMaxValues = int64_t{1} << 28;

// Factor keeps s * p * mp equal to n in each stage, and the array indexing and twiddle indices of
// the stages rely on it.
struct Stage {
    int32_t p;   // radix
    int32_t s;   // sub-sequences before the stage
    int32_t mp;  // length of each after it (M / p)
};

inline DftComplex Mul(DftComplex a, DftComplex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline DftComplex Add(DftComplex a, DftComplex b) { return {a.re + b.re, a.im + b.im}; }
inline DftComplex Sub(DftComplex a, DftComplex b) { return {a.re - b.re, a.im - b.im}; }
inline DftComplex Conj(DftComplex a) { return {a.re, -a.im}; }

// Raw storage, null when memory runs out. No element is initialised, so each must be written
// before it is read; the block goes back through FreeArray.
template <typename T>
T* AllocArray(size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::nothrow));
}
inline void FreeArray(void* p) { ::operator delete(p); }

}  // namespace

// Takes one of two forms: a direct plan has twiddles, work and stages, a Bluestein plan has chirp,
// filter, padded and inner. A non-null inner is what RunDft tells them apart by. Data is
// interleaved, element k of transform l standing at k * batch + l.
struct DftPlan {
    int32_t n = 0;
    int32_t batch = 0;
    int stages = 0;
    Stage stage[kMaxStages] = {};
    DftComplex* twiddles = nullptr;  // e^(-2 pi i k / n), k = 0..n-1
    DftComplex* work = nullptr;      // n * batch
    // Bluestein: chirp e^(-pi i k^2 / n), the transformed filter, the inner plan.
    DftComplex* chirp = nullptr;
    DftComplex* filter = nullptr;
    DftPlan* inner = nullptr;
    DftComplex* padded = nullptr;  // inner length * batch
};

namespace {

// Radix p in {2, 3, 4, 5}: y[f] = sum_q a[q] w_p^(q f), forward.
template <int P>
inline void Butterfly(const DftComplex* a, DftComplex* y);

template <>
inline void Butterfly<2>(const DftComplex* a, DftComplex* y) {
    y[0] = Add(a[0], a[1]);
    y[1] = Sub(a[0], a[1]);
}

template <>
inline void Butterfly<3>(const DftComplex* a, DftComplex* y) {
    constexpr double kSin60 = 0.86602540378443864676;
    // Since w_3 and its square are conjugates, -1/2 -+ i sin 60, both outputs come from the sum
    // and the difference of a[1] and a[2], one real part and one turned by a quarter.
    const DftComplex t1 = Add(a[1], a[2]);
    const DftComplex t2 = {a[0].re - 0.5 * t1.re, a[0].im - 0.5 * t1.im};
    const DftComplex t3 = {kSin60 * (a[1].re - a[2].re), kSin60 * (a[1].im - a[2].im)};
    y[0] = Add(a[0], t1);
    y[1] = {t2.re + t3.im, t2.im - t3.re};  // t2 - i t3
    y[2] = {t2.re - t3.im, t2.im + t3.re};  // t2 + i t3
}

template <>
inline void Butterfly<4>(const DftComplex* a, DftComplex* y) {
    const DftComplex t0 = Add(a[0], a[2]), t1 = Sub(a[0], a[2]);
    const DftComplex t2 = Add(a[1], a[3]), d = Sub(a[1], a[3]);
    // Multiplying x + iy by -i gives y - ix, a swap and a sign, so radix 4 needs no multiplication
    // at all; this is why Factor takes out 4s before 2s.
    const DftComplex t3 = {d.im, -d.re};  // -i (a1 - a3)
    y[0] = Add(t0, t2);
    y[1] = Add(t1, t3);
    y[2] = Sub(t0, t2);
    y[3] = Sub(t1, t3);
}

template <>
inline void Butterfly<5>(const DftComplex* a, DftComplex* y) {
    constexpr double kC1 = 0.30901699437494742410;   // cos(2 pi / 5)
    constexpr double kC2 = -0.80901699437494742410;  // cos(4 pi / 5)
    constexpr double kS1 = 0.95105651629515357212;   // sin(2 pi / 5)
    constexpr double kS2 = 0.58778525229247312917;   // sin(4 pi / 5)
    // Inputs 1 and 4, and 2 and 3, meet conjugate roots. Their sums carry the cosines and their
    // differences the sines, and outputs f and 5 - f differ only in the sign of the sine part.
    const DftComplex b1 = Add(a[1], a[4]), b2 = Add(a[2], a[3]);
    const DftComplex d1 = Sub(a[1], a[4]), d2 = Sub(a[2], a[3]);
    y[0] = Add(a[0], Add(b1, b2));
    const DftComplex r1 = {a[0].re + kC1 * b1.re + kC2 * b2.re,
                           a[0].im + kC1 * b1.im + kC2 * b2.im};
    const DftComplex r2 = {a[0].re + kC2 * b1.re + kC1 * b2.re,
                           a[0].im + kC2 * b1.im + kC1 * b2.im};
    const DftComplex i1 = {kS1 * d1.re + kS2 * d2.re, kS1 * d1.im + kS2 * d2.im};
    const DftComplex i2 = {kS2 * d1.re - kS1 * d2.re, kS2 * d1.im - kS1 * d2.im};
    y[1] = {r1.re + i1.im, r1.im - i1.re};  // r1 - i i1
    y[4] = {r1.re - i1.im, r1.im + i1.re};
    y[2] = {r2.re + i2.im, r2.im - i2.re};
    y[3] = {r2.re - i2.im, r2.im + i2.re};
}

template <int P>
void RunStage(const DftPlan& plan, const Stage& st, const DftComplex* in, DftComplex* out) {
    // The batch is folded into the sub-sequence index: interleaved transforms behave like further
    // sub-sequences, so one inner loop serves both. `in` and `out` must not overlap.
    const size_t lanes = static_cast<size_t>(st.s) * static_cast<size_t>(plan.batch);
    const size_t qStride = lanes * static_cast<size_t>(st.mp);
    for (int32_t n1 = 0; n1 < st.mp; ++n1) {
        DftComplex t[P];
        for (int f = 1; f < P; ++f) {
            // The index needs no reduction modulo n, as s * n1 * f is at most s * (mp - 1) * (p -
            // 1), below n. For n = 12 the radix-4 stage (s = 1, mp = 3) reaches 1 * 2 * 3 = 6.
            t[f] = plan.twiddles[static_cast<size_t>(st.s) * static_cast<size_t>(n1) * f];
        }
        const DftComplex* a = in + lanes * static_cast<size_t>(n1);
        DftComplex* b = out + lanes * P * static_cast<size_t>(n1);
        for (size_t u = 0; u < lanes; ++u) {
            DftComplex x[P], y[P];
            for (int q = 0; q < P; ++q) x[q] = a[u + q * qStride];
            Butterfly<P>(x, y);
            b[u] = y[0];
            // At n1 = 0 each twiddle is 1, so the multiplication is left out; the last stage, with
            // mp = 1, consists of this case alone.
            if (n1 == 0) {
                for (int f = 1; f < P; ++f) b[u + f * lanes] = y[f];
            } else {
                for (int f = 1; f < P; ++f) b[u + f * lanes] = Mul(t[f], y[f]);
            }
        }
    }
}

// Any odd radix up to kMaxDirectPrime, directly: y[f] = sum_q x[q] w_p^(q f).
void RunStageGeneric(const DftPlan& plan, const Stage& st, const DftComplex* in, DftComplex* out) {
    const int p = st.p;
    const size_t lanes = static_cast<size_t>(st.s) * static_cast<size_t>(plan.batch);
    const size_t qStride = lanes * static_cast<size_t>(st.mp);
    // The p-th roots of unity are every (n / p)-th entry of the twiddle table, so a radix without
    // a butterfly of its own needs no table. The double loop below costs p * p products per lane,
    // which is what kMaxDirectPrime bounds.
    const size_t rootStep = static_cast<size_t>(plan.n / p);
    DftComplex root[kMaxDirectPrime], t[kMaxDirectPrime], x[kMaxDirectPrime];
    for (int k = 0; k < p; ++k) root[k] = plan.twiddles[rootStep * static_cast<size_t>(k)];
    for (int32_t n1 = 0; n1 < st.mp; ++n1) {
        for (int f = 0; f < p; ++f) {
            t[f] = plan.twiddles[static_cast<size_t>(st.s) * static_cast<size_t>(n1) * f];
        }
        const DftComplex* a = in + lanes * static_cast<size_t>(n1);
        DftComplex* b = out + lanes * static_cast<size_t>(p) * static_cast<size_t>(n1);
        for (size_t u = 0; u < lanes; ++u) {
            for (int q = 0; q < p; ++q) x[q] = a[u + q * qStride];
            for (int f = 0; f < p; ++f) {
                DftComplex sum = x[0];
                for (int q = 1; q < p; ++q) sum = Add(sum, Mul(x[q], root[(q * f) % p]));
                b[u + f * lanes] = f == 0 || n1 == 0 ? sum : Mul(t[f], sum);
            }
        }
    }
}

// Radices for n (4s first, then 2, 3, 5, other primes); false when a prime
// factor exceeds kMaxDirectPrime.
bool Factor(DftPlan* plan) {
    // For n = 60 the radices are 4, 3, 5 and the stages {4, 1, 15}, {3, 4, 5}, {5, 12, 1}. For n =
    // 1 there are no stages and the transform leaves its data as it is.
    int32_t m = plan->n;
    int count = 0;
    int32_t radices[kMaxStages];
    while (m % 4 == 0) {
        radices[count++] = 4;
        m /= 4;
    }
    // Composite p never divide here, because their prime factors have been taken out already; no
    // primality test is needed.
    for (int32_t p = 2; p <= kMaxDirectPrime && m > 1; ++p) {
        while (m % p == 0) {
            radices[count++] = p;
            m /= p;
        }
    }
    // What remains has only prime factors above the limit: 134 leaves 67. The plan's stages are
    // still untouched then, and the caller goes on to Bluestein.
    if (m > 1) return false;
    int32_t s = 1, len = plan->n;
    for (int k = 0; k < count; ++k) {
        len /= radices[k];
        plan->stage[k] = {radices[k], s, len};
        s *= radices[k];
    }
    plan->stages = count;
    return true;
}

void RunStages(DftPlan* plan, DftComplex* data) {
    DftComplex* a = data;
    DftComplex* b = plan->work;
    for (int k = 0; k < plan->stages; ++k) {
        const Stage& st = plan->stage[k];
        switch (st.p) {
            case 2:
                RunStage<2>(*plan, st, a, b);
                break;
            case 3:
                RunStage<3>(*plan, st, a, b);
                break;
            case 4:
                RunStage<4>(*plan, st, a, b);
                break;
            case 5:
                RunStage<5>(*plan, st, a, b);
                break;
            default:
                RunStageGeneric(*plan, st, a, b);
                break;
        }
        DftComplex* t = a;
        a = b;
        b = t;
    }
    // An odd number of stages ends in the work array, as the three of n = 60 do, and the result
    // has to be copied back to the caller's.
    if (a != data) {
        std::memcpy(
            data, a,
            static_cast<size_t>(plan->n) * static_cast<size_t>(plan->batch) * sizeof(DftComplex));
    }
}

// X_k = c_k * sum_j (x_j c_j) conj(c_(k-j)), c_t = e^(-pi i t^2 / n): a
// circular convolution of length m >= 2n - 1, done with the inner plan.
void RunBluestein(DftPlan* plan, DftComplex* data) {
    // The identity 2kj = k^2 + j^2 - (k - j)^2 splits the kernel into a chirp on the input, a
    // convolution and a chirp on the output.
    const size_t n = static_cast<size_t>(plan->n), batch = static_cast<size_t>(plan->batch);
    const size_t m = static_cast<size_t>(plan->inner->n);
    DftComplex* p = plan->padded;
    for (size_t k = 0; k < n; ++k) {
        for (size_t l = 0; l < batch; ++l)
            p[k * batch + l] = Mul(data[k * batch + l], plan->chirp[k]);
    }
    // The padding is cleared on each run, since the previous one left its results there and they
    // would enter the convolution.
    std::memset(static_cast<void*>(p + n * batch), 0, (m - n) * batch * sizeof(DftComplex));
    RunDft(plan->inner, p);
    // Inverse through conjugation: IDFT(y) = conj(DFT(conj(y))) / m.
    for (size_t k = 0; k < m; ++k) {
        for (size_t l = 0; l < batch; ++l)
            p[k * batch + l] = Conj(Mul(p[k * batch + l], plan->filter[k]));
    }
    RunDft(plan->inner, p);
    const double scale = 1.0 / static_cast<double>(m);
    for (size_t k = 0; k < n; ++k) {
        for (size_t l = 0; l < batch; ++l) {
            const DftComplex v = Conj(p[k * batch + l]);
            data[k * batch + l] = Mul({v.re * scale, v.im * scale}, plan->chirp[k]);
        }
    }
}

bool SetUpBluestein(DftPlan* plan) {
    const int64_t n = plan->n;
    int64_t m = 1;
    while (m < 2 * n - 1) m *= 2;
    // Bounding m * batch also keeps m within the int32_t the inner plan takes. That plan's length
    // is a power of two, so it factors directly and the nesting stops at one level.
    if (m * plan->batch > kMaxValues) return false;
    plan->chirp = AllocArray<DftComplex>(static_cast<size_t>(n));
    plan->filter = AllocArray<DftComplex>(static_cast<size_t>(m));
    plan->padded = AllocArray<DftComplex>(static_cast<size_t>(m * plan->batch));
    plan->inner = CreateDftPlan(static_cast<int32_t>(m), plan->batch);
    // The filter is a single sequence, not interleaved, so its transform needs a plan of batch 1,
    // used once here and destroyed below.
    DftPlan* filterPlan = CreateDftPlan(static_cast<int32_t>(m), 1);
    const bool ok = plan->chirp && plan->filter && plan->padded && plan->inner && filterPlan;
    if (ok) {
        for (int64_t k = 0; k < n; ++k) {
            double c, s;
            // The chirp repeats when k^2 grows by 2n, so the reduction is exact and keeps the
            // angle within one turn: n = 67, k = 20 gives 400 mod 134 = 132.
            TurnCosSin(-((k * k) % (2 * n)), 2 * n, &c, &s);
            plan->chirp[k] = {c, s};
        }
        for (int64_t k = 0; k < m; ++k) plan->filter[k] = {0.0, 0.0};
        plan->filter[0] = Conj(plan->chirp[0]);
        for (int64_t k = 1; k < n; ++k) {
            plan->filter[k] = Conj(plan->chirp[k]);
            // Negative lags wrap to the end of the circle. With m >= 2n - 1 the two halves do not
            // meet: n = 67 takes m = 256, lags 1..66 and 190..255.
            plan->filter[m - k] = Conj(plan->chirp[k]);
        }
        RunDft(filterPlan, plan->filter);
    }
    DestroyDftPlan(filterPlan);
    return ok;
}

}  // namespace

DftPlan* CreateDftPlan(int32_t n, int32_t batch) {
    if (n < 1 || batch < 1 || static_cast<int64_t>(n) * batch > kMaxValues) return nullptr;
    DftPlan* plan = new (std::nothrow) DftPlan;
    if (plan == nullptr) return nullptr;
    plan->n = n;
    plan->batch = batch;
    if (Factor(plan)) {
        plan->twiddles = AllocArray<DftComplex>(static_cast<size_t>(n));
        plan->work = AllocArray<DftComplex>(static_cast<size_t>(n) * static_cast<size_t>(batch));
        if (plan->twiddles == nullptr || plan->work == nullptr) {
            DestroyDftPlan(plan);
            return nullptr;
        }
        for (int32_t k = 0; k < n; ++k) {
            double c, s;
            TurnCosSin(-static_cast<int64_t>(k), n, &c, &s);
            plan->twiddles[k] = {c, s};
        }
        return plan;
    }
    // After a failure the arrays already allocated hang on the plan, and DestroyDftPlan frees
    // them, the missing ones being null.
    if (!SetUpBluestein(plan)) {
        DestroyDftPlan(plan);
        return nullptr;
    }
    return plan;
}

void DestroyDftPlan(DftPlan* plan) {
    if (plan == nullptr) return;
    FreeArray(plan->twiddles);
    FreeArray(plan->work);
    FreeArray(plan->chirp);
    FreeArray(plan->filter);
    FreeArray(plan->padded);
    DestroyDftPlan(plan->inner);
    delete plan;
}

// Works in place on n * batch values, without scaling.
void RunDft(DftPlan* plan, DftComplex* data) {
    if (plan->inner != nullptr) {
        RunBluestein(plan, data);
    } else {
        RunStages(plan, data);
    }
}

namespace {
constexpr int32_t kColumnBand = 8;  // columns transformed together
constexpr int32_t kRowPairs = 4;    // row pairs transformed together
}  // namespace

struct RealDft2d {
    int32_t w = 0, h = 0, wc = 0;
    DftPlan* rows = nullptr;
    DftPlan* columns = nullptr;
    DftComplex* line = nullptr;  // w * kRowPairs
    DftComplex* band = nullptr;  // h * kColumnBand
};

RealDft2d* CreateRealDft2d(int32_t w, int32_t h) {
    if (w < 1 || h < 1 || static_cast<int64_t>(w) * h > kMaxValues) return nullptr;
    RealDft2d* t = new (std::nothrow) RealDft2d;
    if (t == nullptr) return nullptr;
    t->w = w;
    t->h = h;
    t->wc = w / 2 + 1;
    t->rows = CreateDftPlan(w, kRowPairs);
    t->columns = CreateDftPlan(h, kColumnBand);
    t->line = AllocArray<DftComplex>(static_cast<size_t>(w) * kRowPairs);
    t->band = AllocArray<DftComplex>(static_cast<size_t>(h) * kColumnBand);
    // The checks wait until everything has been tried; members that failed are null, which
    // DestroyRealDft2d accepts.
    if (!t->rows || !t->columns || !t->line || !t->band) {
        DestroyRealDft2d(t);
        return nullptr;
    }
    return t;
}

void DestroyRealDft2d(RealDft2d* t) {
    if (t == nullptr) return;
    DestroyDftPlan(t->rows);
    DestroyDftPlan(t->columns);
    FreeArray(t->line);
    FreeArray(t->band);
    delete t;
}

void RunRealDft2d(RealDft2d* t, const double* in, ptrdiff_t stride, DftComplex* out) {
    const int32_t w = t->w, h = t->h;
    const size_t wc = static_cast<size_t>(t->wc);
    // Rows y and y + 1 as the real and imaginary parts of one sequence z; with
    // Z its transform, row y's is (Z[k] + conj Z[-k]) / 2 and row y + 1's is
    // (Z[k] - conj Z[-k]) / 2i. kRowPairs such sequences go through one batched
    // transform (lane p: rows y0 + 2p and y0 + 2p + 1).
    const size_t lanes = kRowPairs;
    for (int32_t y0 = 0; y0 < h; y0 += 2 * kRowPairs) {
        for (size_t p = 0; p < lanes; ++p) {
            const int32_t y = y0 + 2 * static_cast<int32_t>(p);
            // Rows past the bottom enter as zeros, so the batch is always full: with h = 10 the
            // second round holds rows 8 and 9 in lane 0 and zeros in the others.
            const double* r0 = y < h ? in + static_cast<ptrdiff_t>(y) * stride : nullptr;
            const double* r1 = y + 1 < h ? r0 + stride : nullptr;
            for (int32_t x = 0; x < w; ++x) {
                t->line[static_cast<size_t>(x) * lanes + p] = {r0 ? r0[x] : 0.0, r1 ? r1[x] : 0.0};
            }
        }
        RunDft(t->rows, t->line);
        for (size_t p = 0; p < lanes; ++p) {
            const int32_t y = y0 + 2 * static_cast<int32_t>(p);
            if (y >= h) break;
            DftComplex* o0 = out + static_cast<size_t>(y) * wc;
            DftComplex* o1 = o0 + wc;
            const bool second = y + 1 < h;
            for (size_t k = 0; k < wc; ++k) {
                const DftComplex zk = t->line[k * lanes + p];
                // Bin -k is bin w - k by periodicity, except that 0 is its own mirror; w - 0 would
                // read past the line.
                const size_t mirror = k == 0 ? 0 : static_cast<size_t>(w) - k;
                const DftComplex zc = Conj(t->line[mirror * lanes + p]);
                o0[k] = {0.5 * (zk.re + zc.re), 0.5 * (zk.im + zc.im)};
                // Dividing a + ib by 2i gives b/2 - ia/2, hence the swapped parts. With an odd h
                // the last row has no partner, and writing one would run past the end of `out`.
                if (second) o1[k] = {0.5 * (zk.im - zc.im), -0.5 * (zk.re - zc.re)};
            }
        }
    }
    for (size_t c0 = 0; c0 < wc; c0 += kColumnBand) {
        // The last band may be narrower: w = 1920 has 961 columns, 120 bands of 8 and one of a
        // single column. Its spare lanes are transformed along with the rest and not copied back.
        const size_t count = wc - c0 < static_cast<size_t>(kColumnBand) ? wc - c0 : kColumnBand;
        for (int32_t y = 0; y < h; ++y) {
            const DftComplex* src = out + static_cast<size_t>(y) * wc + c0;
            DftComplex* dst = t->band + static_cast<size_t>(y) * kColumnBand;
            for (size_t l = 0; l < count; ++l) dst[l] = src[l];
            for (size_t l = count; l < static_cast<size_t>(kColumnBand); ++l) dst[l] = {0.0, 0.0};
        }
        RunDft(t->columns, t->band);
        for (int32_t y = 0; y < h; ++y) {
            const DftComplex* src = t->band + static_cast<size_t>(y) * kColumnBand;
            DftComplex* dst = out + static_cast<size_t>(y) * wc + c0;
            for (size_t l = 0; l < count; ++l) dst[l] = src[l];
        }
    }
}
