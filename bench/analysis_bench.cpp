// The carrier finder: its real 2-D transform beside FFTW's single-precision
// r2c of the same picture (planned with FFTW_ESTIMATE, as a detector would,
// outside the timing), one frame added to a detector, and a whole detection
// over ten frames (the `detect` default) without the file reading.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analysis/finding/detect.h"
#include "analysis/finding/dft.h"
#include "analysis/kernel_context.h"
#include "common/portable_math.h"

#if VELMORA_HAVE_FFTW3F
#include <fftw3.h>
#endif

namespace {

struct AnalysisSize {
    const char* name;
    int32_t w, h;
};

// 1366 = 2 x 683 takes the chirp path for its rows.
const AnalysisSize kSizes[] = {
    {"720x480", 720, 480}, {"1080p", 1920, 1080}, {"1366x768", 1366, 768}};

std::vector<double> Windowed(int32_t w, int32_t h) {
    std::vector<double> v(static_cast<size_t>(w) * h);
    uint32_t r = 1;
    for (double& x : v) {
        r = r * 1664525u + 1013904223u;
        x = static_cast<double>(r >> 20) - 2048.0;
    }
    return v;
}

// Luma with texture and a carrier of period about 8.6 pixels, frame `f`.
std::vector<int16_t> Plane(int32_t w, int32_t h, int32_t f) {
    std::vector<int16_t> p(static_cast<size_t>(w) * h);
    uint32_t r = static_cast<uint32_t>(f) + 7;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            r = r * 1664525u + 1013904223u;
            double c, s;
            TurnCosSin(14603LL * x + 4381LL * y + 3000LL * f, 131072, &c, &s);
            p[static_cast<size_t>(y) * w + x] =
                static_cast<int16_t>(1600 + (400 * x) / w + static_cast<int32_t>(r >> 26) + 30 * c);
        }
    }
    return p;
}

void BM_RealDft2d(benchmark::State& state) {
    const AnalysisSize& s = kSizes[state.range(0)];
    state.SetLabel(s.name);
    const std::vector<double> in = Windowed(s.w, s.h);
    std::vector<DftComplex> out(static_cast<size_t>(s.w / 2 + 1) * s.h);
    RealDft2d* t = CreateRealDft2d(s.w, s.h);
    for (auto _ : state) {
        RunRealDft2d(t, in.data(), s.w, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    DestroyRealDft2d(t);
}
BENCHMARK(BM_RealDft2d)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

#if VELMORA_HAVE_FFTW3F
// The input rounded to float as the detector's FFTW path did, inside the timing.
void BM_FftwR2c(benchmark::State& state) {
    const AnalysisSize& s = kSizes[state.range(0)];
    state.SetLabel(s.name);
    const std::vector<double> src = Windowed(s.w, s.h);
    const size_t n = static_cast<size_t>(s.w) * s.h, nc = static_cast<size_t>(s.w / 2 + 1) * s.h;
    float* in = static_cast<float*>(fftwf_malloc(n * sizeof(float)));
    fftwf_complex* out = static_cast<fftwf_complex*>(fftwf_malloc(nc * sizeof(fftwf_complex)));
    fftwf_plan plan = fftwf_plan_dft_r2c_2d(s.h, s.w, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    for (auto _ : state) {
        for (size_t k = 0; k < n; ++k) in[k] = static_cast<float>(src[k]);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_FftwR2c)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

void BM_DetectorAddFrame(benchmark::State& state) {
    const AnalysisSize& s = kSizes[state.range(0)];
    state.SetLabel(s.name);
    std::vector<int16_t> p = Plane(s.w, s.h, 0);
    DetectorState* d = CreateDetector(s.w, s.h, 0, DefaultKernelContext().analysis);
    for (auto _ : state) DetectorAddFrame(d, PlaneRef{p.data(), s.w, s.h, s.w});
    DestroyDetector(d);
}
BENCHMARK(BM_DetectorAddFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_DetectTenFrames(benchmark::State& state) {
    const AnalysisSize& s = kSizes[state.range(0)];
    state.SetLabel(s.name);
    std::vector<std::vector<int16_t>> frames;
    for (int32_t f = 0; f < 10; ++f) frames.push_back(Plane(s.w, s.h, f));
    for (auto _ : state) {
        DetectorState* d = CreateDetector(s.w, s.h, 0, DefaultKernelContext().analysis);
        for (auto& p : frames) DetectorAddFrame(d, PlaneRef{p.data(), s.w, s.h, s.w});
        benchmark::DoNotOptimize(DetectorFinish(d, 3));
        DestroyDetector(d);
    }
}
BENCHMARK(BM_DetectTenFrames)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
