// Array allocations of a test binary that links array_alloc_failure.cpp go
// through malloc; while a FailArraysFrom lives, the nothrow ones of at least
// `bytes` fail, all but the first `spared` of them (the frame-sized buffers of
// the detector, which must then say that memory ran out instead of throwing).
#pragma once
#include <cstddef>

struct FailArraysFrom {
    explicit FailArraysFrom(size_t bytes, int spared = 0);  // bytes 0: nothing fails
    ~FailArraysFrom();
    FailArraysFrom(const FailArraysFrom&) = delete;
    FailArraysFrom& operator=(const FailArraysFrom&) = delete;
};
