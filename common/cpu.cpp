#include "common/cpu.h"

#include <atomic>
#include <cstdlib>

#include "common/kernel_table.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// -1: no cap set by SetCpuCap.
std::atomic<int32_t> gCap{-1};
std::atomic<int32_t> gFrozen{0};

struct SetInfo {
    const char* name;
    CpuFlags upTo;  // the set and the sets of its family it builds on
};

// The sets whose variants this target compiles, from the same switches the
// kernel tables' fill uses.
constexpr CpuFlags kBuilt = 0u VELMORA_KERNEL_BUILT_Sse2(| CpuFlag(kCpuSse2))
    VELMORA_KERNEL_BUILT_Avx2(| CpuFlag(kCpuAvx2)) VELMORA_KERNEL_BUILT_Neon(| CpuFlag(kCpuNeon));

const SetInfo kSets[kCpuSetCount] = {
    {"c", 0u},
    {"sse2", CpuFlag(kCpuSse2)},
    {"avx2", CpuFlag(kCpuSse2) | CpuFlag(kCpuAvx2)},
    {"neon", CpuFlag(kCpuNeon)},
};

#if defined(__i386__) || defined(__x86_64__)
// XCR0 (which register states the OS saves on a context switch). Spelled as the
// instruction so that no -mxsave is needed in this baseline translation unit.
uint64_t ReadXcr0() {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

CpuFlags Probe() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned int maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf < 1) return 0;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((edx & bit_SSE2) == 0) return 0;
    CpuFlags flags = CpuFlag(kCpuSse2);
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    const bool avx = (ecx & bit_AVX) != 0;
    if (!osxsave || !avx || maxLeaf < 7) return flags;
    // XMM (bit 1) and YMM (bit 2) state both enabled by the OS.
    if ((ReadXcr0() & 0x6) != 0x6) return flags;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if ((ebx & bit_AVX2) == 0 || (ebx & bit_BMI2) == 0) return flags;
    flags |= CpuFlag(kCpuAvx2);
    return flags;
}
#elif defined(__aarch64__)
// Advanced SIMD is part of every AArch64 processor a general-purpose OS runs on.
CpuFlags Probe() { return CpuFlag(kCpuNeon); }
#else
CpuFlags Probe() { return 0; }
#endif

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (Lower(*a) != Lower(*b)) return false;
    }
    return *a == *b;
}

bool InRange(int32_t s) { return s >= 0 && s < kCpuSetCount; }

// The flags a cap allows; kCpuC allows none but the references.
CpuFlags Allowed(int32_t cap) { return InRange(cap) ? kSets[cap].upTo : ~0u; }

}  // namespace

CpuFlags CpuFlagsUpTo(CpuSet s) { return InRange(s) ? kSets[s].upTo : 0u; }

CpuFlags DetectCpuFlags() {
    static const CpuFlags flags = Probe();
    return flags;
}

const char* CpuSetName(CpuSet s) { return InRange(s) ? kSets[s].name : "?"; }

bool CpuSetBuilt(CpuSet s) { return InRange(s) && HasCpuSet(kBuilt, s); }

int ParseCpuSet(const char* text, CpuSet* s) {
    if (text == nullptr || s == nullptr) return 0;
    for (int32_t i = 0; i < kCpuSetCount; ++i) {
        if (SameText(text, kSets[i].name)) {
            *s = static_cast<CpuSet>(i);
            return 1;
        }
    }
    return 0;
}

int SetCpuCap(CpuSet s) {
    if (!InRange(s)) return 0;
    if (gFrozen.load() != 0) return 0;
    gCap.store(s);
    return gFrozen.load() == 0 ? 1 : 0;
}

CpuFlags EffectiveCpuFlags() {
    CpuFlags flags = DetectCpuFlags();
    CpuSet env = kCpuC;
    if (ParseCpuSet(std::getenv("VELMORA_CPU"), &env) != 0) flags &= Allowed(env);
    const int32_t cap = gCap.load();
    if (cap >= 0) flags &= Allowed(cap);
    return flags;
}

// Called once by a process-wide kernel table when it is filled: later caps are
// refused.
CpuFlags FreezeCpuFlags() {
    gFrozen.store(1);
    return EffectiveCpuFlags();
}

CpuSet TopCpuSet(CpuFlags flags) {
    CpuSet top = kCpuC;
    for (int32_t i = 1; i < kCpuSetCount; ++i) {
        if ((flags & CpuFlag(static_cast<CpuSet>(i))) != 0) top = static_cast<CpuSet>(i);
    }
    return top;
}
