// Elementary functions computed from IEEE additions, multiplications,
// divisions and square roots only, so that every build (Linux, Win32, Win64)
// gets the same bits. The C libraries' cos, log, hypot and atan2 differ in the
// last bits between glibc and the Windows runtimes (and between 32- and 64-bit
// Windows), which moves fitted amplitudes and can move a found frequency.
// Accuracy: within a few units in the last place.
#pragma once
#include <cstdint>

// cos and sin of 2 pi * num / den radians (num / den of a turn), den > 0. The
// fraction is reduced to an eighth of a turn in integers first, so the result
// is as accurate for any num, and exact at multiples of a quarter turn.
void TurnCosSin(int64_t num, int64_t den, double* c, double* s);

// cos and sin of x radians, |x| < 2^20 (beyond that the reduction loses bits).
void RadCosSin(double x, double* c, double* s);

// Natural and decimal logarithm of a positive finite x; -inf for 0, NaN below.
double PortableLog(double x);
double PortableLog10(double x);

// sqrt(a*a + b*b), for values far from the limits of double.
double PortableHypot(double a, double b);

// atan2(y, x) in radians, -pi..pi; 0 for (0, 0).
double PortableAtan2(double y, double x);

// An angle in radians brought into -pi..pi (fmod is exact in every build).
double WrapRadians(double a);

constexpr double kPortablePi = 3.14159265358979323846;
