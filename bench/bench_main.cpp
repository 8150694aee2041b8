// velmora_bench: Google Benchmark over the kernels and whole frames.
// The kernels the process-wide table picked are printed in the context.
#include <benchmark/benchmark.h>

#include "common/cpu.h"
#include "engine/kernels.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("velmora_cpu_detected", CpuLevelName(DetectCpuLevel()));
    benchmark::AddCustomContext("velmora_kernels", KernelNames(Kernels()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
