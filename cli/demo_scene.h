// A natural-looking picture made by this program for the demo and the tests:
// a landscape of sky, clouds, two mountain ridges, hills and a lake, built
// from gradient noise. Deterministic for a seed.
#pragma once
#include <cstdint>
#include <vector>

// RGB, three floats per pixel in 0..255, rows top to bottom.
std::vector<float> RenderLandscape(int32_t width, int32_t height, uint32_t seed);

// Deterministic normal deviates (mean 0, deviation 1) for noise.
class NoiseSource {
  public:
    explicit NoiseSource(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double Uniform();  // (0, 1)
    double Normal();

  private:
    uint64_t state_;
};
