// A minimal frei0r host that runs velmora.so with too little memory: the
// address space is capped a little above what the fresh process holds, one
// 1920x1080 frame with a carrier goes through (into another buffer, then in
// place), and must come out as it went in; with the cap lifted the same frame
// loses its carrier. Exit 0 when so; 1 or 2 name the call that changed the
// frame, 3 a carrier that stayed, 4 a setup failure.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <frei0r.h>
}

int main(int argc, char** argv) {
    if (argc != 2) return 4;
    void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return 4;
    auto init = reinterpret_cast<int (*)()>(dlsym(h, "f0r_init"));
    auto construct = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(h, "f0r_construct"));
    auto update = reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>(
        dlsym(h, "f0r_update"));
    if (init == nullptr || construct == nullptr || update == nullptr || init() == 0) return 4;
    const int w = 1920, hh = 1080;
    const size_t n = static_cast<size_t>(w) * hh;
    std::vector<uint32_t> in(n), out(n), keep(n);
    uint8_t* p = reinterpret_cast<uint8_t*>(in.data());
    for (int y = 0; y < hh; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = 100.0 + 40.0 * std::sin(x * 0.003 + y * 0.002) +
                             3.0 * std::cos(0.55 * x + 0.32 * y + 0.7);
            const uint8_t b = static_cast<uint8_t>(std::lround(v));
            uint8_t* px = p + 4 * (static_cast<size_t>(y) * w + x);
            px[0] = px[1] = px[2] = b;
            px[3] = static_cast<uint8_t>(255 - (x & 15));
        }
    }
    keep = in;
    std::memset(out.data(), 0, n * 4);
    f0r_instance_t inst = construct(w, hh);
    if (inst == nullptr) return 4;
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    if (pages == 0) return 4;
    rlimit old{};
    if (getrlimit(RLIMIT_AS, &old) != 0) return 4;
    rlimit capped = old;
    capped.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (2u << 20);
    if (setrlimit(RLIMIT_AS, &capped) != 0) return 4;
    update(inst, 0.0, in.data(), out.data());
    const bool same = std::memcmp(out.data(), keep.data(), n * 4) == 0;
    update(inst, 0.04, in.data(), in.data());
    const bool sameInPlace = std::memcmp(in.data(), keep.data(), n * 4) == 0;
    if (setrlimit(RLIMIT_AS, &old) != 0) return 4;
    if (!same) return 1;
    if (!sameInPlace) return 2;
    update(inst, 10.0, in.data(), out.data());
    if (std::memcmp(out.data(), keep.data(), n * 4) == 0) return 3;
    std::puts("capped: the frame came out as it went in; uncapped: the carrier went");
    return 0;
}
