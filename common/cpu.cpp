#include "common/cpu.h"

#include <atomic>
#include <cstdlib>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// -1: no cap set by SetCpuCap.
std::atomic<int32_t> gCap{-1};
std::atomic<int32_t> gFrozen{0};

#if defined(__i386__) || defined(__x86_64__)
// XCR0 (which register states the OS saves on a context switch). Spelled as the
// instruction so that no -mxsave is needed in this baseline translation unit.
uint64_t ReadXcr0() {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

CpuLevel Probe() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned int maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf < 1) return kCpuC;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((edx & bit_SSE2) == 0) return kCpuC;
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    if (!osxsave || !avx || maxLeaf < 7) return kCpuSse2;
    // XMM (bit 1) and YMM (bit 2) state both enabled by the OS.
    if ((ReadXcr0() & 0x6) != 0x6) return kCpuSse2;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if ((ebx & bit_AVX2) == 0 || (ebx & bit_BMI2) == 0) return kCpuSse2;
    return kCpuAvx2;
}
#else
CpuLevel Probe() { return kCpuC; }
#endif

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (Lower(*a) != Lower(*b)) return false;
    }
    return *a == *b;
}

CpuLevel Min(CpuLevel a, CpuLevel b) { return a < b ? a : b; }

}  // namespace

CpuLevel DetectCpuLevel() {
    static const CpuLevel level = Probe();
    return level;
}

const char* CpuLevelName(CpuLevel level) {
    switch (level) {
        case kCpuC:
            return "c";
        case kCpuSse2:
            return "sse2";
        case kCpuAvx2:
            return "avx2";
    }
    return "?";
}

int ParseCpuLevel(const char* text, CpuLevel* level) {
    if (text == nullptr || level == nullptr) return 0;
    for (int32_t l = 0; l < kCpuLevelCount; ++l) {
        if (SameText(text, CpuLevelName(static_cast<CpuLevel>(l)))) {
            *level = static_cast<CpuLevel>(l);
            return 1;
        }
    }
    return 0;
}

int SetCpuCap(CpuLevel level) {
    if (level < kCpuC || level > kCpuAvx2) return 0;
    if (gFrozen.load() != 0) return 0;
    gCap.store(level);
    return gFrozen.load() == 0 ? 1 : 0;
}

CpuLevel EffectiveCpuLevel() {
    CpuLevel level = DetectCpuLevel();
    CpuLevel env = kCpuAvx2;
    if (ParseCpuLevel(std::getenv("VELMORA_CPU"), &env) != 0) level = Min(level, env);
    const int32_t cap = gCap.load();
    if (cap >= 0) level = Min(level, static_cast<CpuLevel>(cap));
    return level;
}

// Called once by the process-wide kernel table when it is filled: later caps
// are refused.
CpuLevel FreezeCpuLevel() {
    gFrozen.store(1);
    return EffectiveCpuLevel();
}
