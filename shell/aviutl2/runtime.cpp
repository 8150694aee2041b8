// The few pieces of the C++ runtime the plug-in uses, on the C library alone.
// Linking libstdc++'s own versions would bring in its exception machinery,
// whose emergency pool and thread-local globals stay behind at every unload.
// The plug-in is built without exceptions: where the runtime would throw, the
// process stops (only the containers of the analysis code get here; the
// picture buffers are allocated with checks of their own).
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
[[noreturn]] void Stop(const char* what) {
    std::fputs(what, stderr);
    std::abort();
}
void* Allocate(std::size_t n) {
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr) Stop("velmora: out of memory\n");
    return p;
}
}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n != 0 ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n != 0 ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace std {
void __throw_bad_alloc() { Stop("velmora: out of memory\n"); }
void __throw_bad_array_new_length() { Stop("velmora: bad array length\n"); }
void __throw_length_error(const char*) { Stop("velmora: length error\n"); }
}  // namespace std
