// Discrete Fourier transforms of any length in double precision, for the
// detector's spectra: mixed radix 4, 2, 3, 5 and small odd factors (Stockham,
// natural order in and out), lengths with a prime factor beyond 61 through
// Bluestein's chirp convolution. Twiddles come from TurnCosSin, so the result
// is the same in every build. A plan holds its tables and its work space: one
// plan per thread; different plans may run at once.
#pragma once
#include <cstddef>
#include <cstdint>

struct DftComplex {
    double re;
    double im;
};

// Forward transform X[k] = sum_j x[j] e^(-2 pi i j k / n), unscaled, over n
// elements of `batch` complex values each: lane b of element j is
// data[j * batch + b], and every lane is transformed on its own (batch > 1
// transforms the columns of a matrix held as its rows).
struct DftPlan;

// Null for n < 1, batch < 1, n * batch beyond 2^28 or when memory runs out.
DftPlan* CreateDftPlan(int32_t n, int32_t batch);
void DestroyDftPlan(DftPlan* plan);
void RunDft(DftPlan* plan, DftComplex* data);

// Real-to-complex transform of a w x h picture (rows of w values `stride`
// apart): out gets the h x (w/2 + 1) half spectrum, row ky holding kx = 0..w/2
// (the other half is the complex conjugate). Rows are transformed two at a time
// as one complex sequence, then the columns in bands of a few at once.
struct RealDft2d;
// Null for w < 1, h < 1, more than 2^28 values or when memory runs out.
RealDft2d* CreateRealDft2d(int32_t w, int32_t h);
void DestroyRealDft2d(RealDft2d* t);
// `in` may be overwritten (it is not); out has h * (w/2 + 1) elements.
void RunRealDft2d(RealDft2d* t, const double* in, ptrdiff_t stride, DftComplex* out);
