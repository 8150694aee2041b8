#include "support/array_alloc_failure.h"

#include <cstdlib>
#include <new>

namespace {
size_t gFailFrom = 0;  // array allocations of this many bytes or more fail; 0: none
int gSpared = 0;       // how many of those still succeed first
}  // namespace

FailArraysFrom::FailArraysFrom(size_t bytes, int spared) {
    gFailFrom = bytes;
    gSpared = spared;
}
FailArraysFrom::~FailArraysFrom() { gFailFrom = 0; }

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (gFailFrom != 0 && n >= gFailFrom && gSpared-- <= 0) return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
