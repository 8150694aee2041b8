// velmora_bench: Google Benchmark over the kernels and whole frames.
// The kernels the process-wide context picked are printed in the context.
#include <benchmark/benchmark.h>

#include "analysis/kernel_context.h"
#include "common/cpu.h"
#include "filter/context.h"
#include "filter/kernel_names.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("velmora_cpu_detected", CpuSetName(TopCpuSet(DetectCpuFlags())));
    benchmark::AddCustomContext("velmora_kernels", KernelNames(DefaultKernelContext().filter));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
