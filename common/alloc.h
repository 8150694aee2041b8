// 16-byte aligned allocation used for every buffer the engine and the views own.
// Tests can make the n-th allocation fail to exercise the failure paths.
#pragma once
#include <cstddef>

void* AlignedAlloc(size_t bytes);
void AlignedFree(void* p);

// Zero-filled variant (the FFT's arrays and matrices).
void* AlignedCalloc(size_t bytes);

// Failure injection: after this call the allocation with ordinal `nth` (1 = the
// next one) fails; 0 disables. Returns the number of allocations made since the
// last reset. Meant for tests only; not thread-safe.
void SetAllocFailure(long nth);
long AllocCount();
long LiveAllocations();
