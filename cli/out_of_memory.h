// The core reports running out of memory through its results and throws
// nothing; the command line turns that into std::bad_alloc in this one place
// (reported as "out of memory" by the command's error handler).
#pragma once
#include <new>

inline void ThrowIfOutOfMemory(bool outOfMemory) {
    if (outOfMemory) throw std::bad_alloc();
}
