// Frames through a pool of workers: read on the calling thread, processed in
// any order on `threads` workers, written strictly in input order by one
// writer thread. Output is byte-identical whatever the number of workers.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "cli/processor.h"
#include "cli/media/y4m.h"

struct PipelineJob {
    int64_t index = 0;
    Y4mFrame frame;
    std::vector<CarrierResult> results;
};

struct PipelineCallbacks {
    // Fills the next frame; false at the end of the input. May throw.
    std::function<bool(Y4mFrame&)> read;
    // Runs on worker `worker` (0..threads-1); may throw.
    std::function<void(int worker, PipelineJob&)> process;
    // Called in input order on the writer thread; may throw.
    std::function<void(const PipelineJob&)> write;
};

struct PipelineOutcome {
    int64_t framesRead = 0;
    int64_t framesWritten = 0;
    // The read error, if any: every whole frame before it was still written.
    std::exception_ptr readError;
    // A processing or writing error: everything stopped.
    std::exception_ptr otherError;
};

// `slots` frames are in flight at most (at least 2 are used).
PipelineOutcome RunPipeline(int threads, size_t slots, const PipelineCallbacks& callbacks);
