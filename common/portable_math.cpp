#include "common/portable_math.h"

#include <cmath>
#include <cstdint>
#include <limits>

// Every function below reduces its argument exactly (integers, frexp, or a
// three-part pi/2) and evaluates a truncated Taylor series by Horner's rule on
// a small interval, where the first term left out is below 2^-60 of the result.
// The coefficients are the series' own, 1/n! and 1/n rounded to double.

namespace {

// sin(r) and cos(r) for |r| <= pi/4.
void KernelCosSin(double r, double* c, double* s) {
    static const double kSin[] = {
        -0.16666666666666666,   0.008333333333333333,   -0.0001984126984126984,
        2.7557319223985893e-06, -2.505210838544172e-08, 1.6059043836821613e-10,
        -7.647163731819816e-13, 2.8114572543455206e-15, -8.22063524662433e-18,
        1.9572941063391263e-20, -3.868170170630684e-23};
    static const double kCos[] = {
        0.041666666666666664,   -0.001388888888888889,   2.48015873015873e-05,
        -2.755731922398589e-07, 2.08767569878681e-09,    -1.1470745597729725e-11,
        4.779477332387385e-14,  -1.5619206968586225e-16, 4.110317623312165e-19,
        -8.896791392450574e-22, 1.6117375710961184e-24};
    constexpr int kTerms = sizeof(kSin) / sizeof(kSin[0]);
    const double z = r * r;
    double ps = kSin[kTerms - 1], pc = kCos[kTerms - 1];
    for (int k = kTerms - 2; k >= 0; --k) {
        ps = ps * z + kSin[k];
        pc = pc * z + kCos[k];
    }
    *s = r + r * z * ps;
    // 1 - z/2 + z^2 * pc, with the rounding error of 1 - z/2 carried along.
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    *c = w + (((1.0 - w) - hz) + z * z * pc);
}

// Quadrant q (any integer) and the remainder's sin and cos to the result.
void Rotate(int64_t q, double cr, double sr, double* c, double* s) {
    switch (((q % 4) + 4) % 4) {
        case 0:
            *c = cr;
            *s = sr;
            break;
        case 1:
            *c = -sr;
            *s = cr;
            break;
        case 2:
            *c = -cr;
            *s = -sr;
            break;
        default:
            *c = sr;
            *s = -cr;
            break;
    }
}

// atan(u) for |u| <= 1.
double KernelAtan(double u) {
    static const double kAtan[] = {-0.3333333333333333,   0.2,
                                   -0.14285714285714285,  0.1111111111111111,
                                   -0.09090909090909091,  0.07692307692307693,
                                   -0.06666666666666667,  0.058823529411764705,
                                   -0.05263157894736842,  0.047619047619047616,
                                   -0.043478260869565216, 0.04,
                                   -0.037037037037037035};
    constexpr int kTerms = sizeof(kAtan) / sizeof(kAtan[0]);
    const double au = u < 0.0 ? -u : u;
    double base = 0.0;
    double t = au;
    if (au > 0.41421356237309503) {  // tan(pi/8): atan(t) = pi/4 + atan((t-1)/(t+1))
        base = 0.25 * kPortablePi;
        t = (au - 1.0) / (au + 1.0);
    }
    // atan(t) = 2 atan(v) with v = t / (1 + sqrt(1 + t^2)), |v| <= 0.2.
    const double v = t / (1.0 + std::sqrt(1.0 + t * t));
    const double z = v * v;
    double p = kAtan[kTerms - 1];
    for (int k = kTerms - 2; k >= 0; --k) p = p * z + kAtan[k];
    const double r = base + 2.0 * (v + v * z * p);
    return u < 0.0 ? -r : r;
}

}  // namespace

void TurnCosSin(int64_t num, int64_t den, double* c, double* s) {
    num %= den;
    if (num < 0) num += den;
    // Nearest quarter turn q, remainder rem / (4 den) of a turn, |rem| <= den / 2.
    const int64_t q = (4 * num + den / 2) / den;
    const int64_t rem = 4 * num - q * den;
    double cr, sr;
    KernelCosSin(0.5 * kPortablePi * (static_cast<double>(rem) / static_cast<double>(den)), &cr,
                 &sr);
    Rotate(q, cr, sr, c, s);
}

void RadCosSin(double x, double* c, double* s) {
    // pi/2 in three parts of 33 bits each, so q * part is exact for |q| < 2^20.
    constexpr double kPio2Part1 = 1.57079632673412561417e+00;
    constexpr double kPio2Part2 = 6.07710050630396597660e-11;
    constexpr double kPio2Part3 = 2.02226624871116645580e-21;
    constexpr double kTwoOverPi = 6.36619772367581382433e-01;
    const double q = std::floor(x * kTwoOverPi + 0.5);
    const double r = ((x - q * kPio2Part1) - q * kPio2Part2) - q * kPio2Part3;
    double cr, sr;
    KernelCosSin(r, &cr, &sr);
    Rotate(static_cast<int64_t>(q), cr, sr, c, s);
}

double PortableLog(double x) {
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (!(x > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (x == std::numeric_limits<double>::infinity()) return x;
    static const double kLog[] = {0.6666666666666666,  0.4,
                                  0.2857142857142857,  0.2222222222222222,
                                  0.18181818181818182, 0.15384615384615385,
                                  0.13333333333333333, 0.11764705882352941,
                                  0.10526315789473684, 0.09523809523809523,
                                  0.08695652173913043, 0.08,
                                  0.07407407407407407};
    constexpr int kTerms = sizeof(kLog) / sizeof(kLog[0]);
    int e = 0;
    double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1)
    if (m < 0.70710678118654752) {
        m *= 2.0;
        --e;
    }
    // log(m) = 2 atanh(f), f = (m - 1) / (m + 1), |f| < 0.172.
    const double f = (m - 1.0) / (m + 1.0);
    const double z = f * f;
    double p = kLog[kTerms - 1];
    for (int k = kTerms - 2; k >= 0; --k) p = p * z + kLog[k];
    const double logm = 2.0 * f + f * z * p;
    // ln 2 in two parts, the first with its low bits zero so e * part is exact.
    constexpr double kLn2Hi = 6.93147180369123816490e-01;
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    const double de = static_cast<double>(e);
    return de * kLn2Hi + (de * kLn2Lo + logm);
}

double PortableLog10(double x) {
    constexpr double kInvLn10 = 0.43429448190325182765;
    return PortableLog(x) * kInvLn10;
}

double PortableHypot(double a, double b) { return std::sqrt(a * a + b * b); }

double PortableAtan2(double y, double x) {
    const double ax = x < 0.0 ? -x : x, ay = y < 0.0 ? -y : y;
    if (ax == 0.0 && ay == 0.0) return 0.0;
    double a = ay <= ax ? KernelAtan(ay / ax) : 0.5 * kPortablePi - KernelAtan(ax / ay);
    if (x < 0.0) a = kPortablePi - a;
    return y < 0.0 ? -a : a;
}

double WrapRadians(double a) {
    a = std::fmod(a + kPortablePi, 2.0 * kPortablePi);
    if (a < 0.0) a += 2.0 * kPortablePi;
    return a - kPortablePi;
}
