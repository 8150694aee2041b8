// What a frame runs on: the engine's and the views' kernel tables, filled once
// for one instruction-set level. Whoever calls the frame dispatch (a shell, the
// command-line tool, a test, a benchmark) makes or picks the context and hands
// it down; nothing below reads a table of its own.
#pragma once
#include "common/cpu.h"
#include "engine/kernels.h"
#include "views/kernels.h"

struct FilterContext {
    EngineKernels engine;
    ViewKernels views;
};

// Both tables filled up to `level`, capped by what the processor supports.
FilterContext MakeFilterContext(CpuLevel level);

// The process-wide context of the plug-in and the command-line tool, made on
// first use at EffectiveCpuLevel() (detected level capped by VELMORA_CPU and
// SetCpuCap); later caps are refused.
const FilterContext& DefaultFilterContext();
