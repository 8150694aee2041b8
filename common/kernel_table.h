// The kernel-table scheme shared by every module with hot kernels (engine/,
// views/, analysis/, shell/rgba/). A module lists its kernels once, in an
// X-macro LIST(X) whose entries read
//
//   X(slot, reference, result, parameters, stem, Set...)
//
// slot: the member of the module's table; reference: the scalar function;
// result and parameters: the kernel's type; stem: the name of the variants
// (stem##Sse2, stem##Avx2, ...) and of the entry's id; Set...: the instruction
// sets the kernel has variants for, lowest first (any of Sse2, Avx2, Neon; none
// for a kernel with the reference only). From that list the module generates
// its table struct, ids, names, the declarations of its variants and its fill
// (VELMORA_DEFINE_KERNEL_TABLE: the whole of the module's kernels.cpp);
// tests/checkasm/ checks every listed set against the reference, one file per
// module.
//
// The fill puts the reference into every slot, then each listed set that the
// target builds and the flags allow, in the order listed, so a later set wins.
// A set a target does not build (x86 sets on ARM and back) is left out
// whatever the flags say: its variants are not compiled there.
//
// Adding a set: a VELMORA_KERNEL_BUILT_<Set> line below (guarded by the
// architecture that builds it), its CpuSet in common/cpu.h, its flags in
// cmake/kernels.cmake; then one `, <Set>` per kernel that has it.
#pragma once

#include "common/cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#define VELMORA_KERNEL_BUILT_Sse2(...) __VA_ARGS__
#define VELMORA_KERNEL_BUILT_Avx2(...) __VA_ARGS__
#else
#define VELMORA_KERNEL_BUILT_Sse2(...)
#define VELMORA_KERNEL_BUILT_Avx2(...)
#endif
#if defined(__aarch64__)
#define VELMORA_KERNEL_BUILT_Neon(...) __VA_ARGS__
#else
#define VELMORA_KERNEL_BUILT_Neon(...)
#endif

// F(ctx, Set) for each Set of the list (at most six).
#define VELMORA_EACH_SET(F, ctx, ...) __VA_OPT__(VELMORA_EACH_SET1_(F, ctx, __VA_ARGS__))
#define VELMORA_EACH_SET1_(F, ctx, s, ...) F(ctx, s) __VA_OPT__(VELMORA_EACH_SET2_(F, ctx, __VA_ARGS__))
#define VELMORA_EACH_SET2_(F, ctx, s, ...) F(ctx, s) __VA_OPT__(VELMORA_EACH_SET3_(F, ctx, __VA_ARGS__))
#define VELMORA_EACH_SET3_(F, ctx, s, ...) F(ctx, s) __VA_OPT__(VELMORA_EACH_SET4_(F, ctx, __VA_ARGS__))
#define VELMORA_EACH_SET4_(F, ctx, s, ...) F(ctx, s) __VA_OPT__(VELMORA_EACH_SET5_(F, ctx, __VA_ARGS__))
#define VELMORA_EACH_SET5_(F, ctx, s, ...) F(ctx, s) __VA_OPT__(VELMORA_EACH_SET6_(F, ctx, __VA_ARGS__))
#define VELMORA_EACH_SET6_(F, ctx, s, ...) \
    F(ctx, s) __VA_OPT__(static_assert(false, "a kernel lists more than six instruction sets");)
#define VELMORA_KERNEL_UNPACK_(...) __VA_ARGS__
#define VELMORA_KERNEL_CALL_(m, args) m args

// A member of the table struct: a pointer to the kernel's function type.
#define VELMORA_KERNEL_SLOT(slot, reference, result, parameters, stem, ...) \
    result(*slot) parameters;

// The entry's name, for a table of strings in list order.
#define VELMORA_KERNEL_NAME(slot, reference, result, parameters, stem, ...) #slot,

// The sets an entry lists, as CpuFlags (built on this target or not).
#define VELMORA_KERNEL_LISTED(slot, reference, result, parameters, stem, ...) \
    (0u VELMORA_EACH_SET(VELMORA_KERNEL_LISTED_ONE_, _, __VA_ARGS__))
#define VELMORA_KERNEL_LISTED_ONE_(ctx, s) | CpuFlag(kCpu##s)

// Declarations of every variant the target builds, for the module's table and
// for the variants' own sources (which see their signatures checked there).
#define VELMORA_DECLARE_KERNEL_VARIANTS(LIST) LIST(VELMORA_KERNEL_DECLARE_)
#define VELMORA_KERNEL_DECLARE_(slot, reference, result, parameters, stem, ...) \
    VELMORA_EACH_SET(VELMORA_KERNEL_DECLARE_ONE_, (result, parameters, stem), __VA_ARGS__)
#define VELMORA_KERNEL_DECLARE_ONE_(ctx, s) \
    VELMORA_KERNEL_CALL_(VELMORA_KERNEL_DECLARE_SET_, (VELMORA_KERNEL_UNPACK_ ctx, s))
#define VELMORA_KERNEL_DECLARE_SET_(result, parameters, stem, s) \
    VELMORA_KERNEL_BUILT_##s(result stem##s parameters;)

// Fills the local table struct named `table` from LIST for the sets in
// `flags` (CpuFlags) that the processor has. table.set is indexed in list
// order, the order of the module's ids.
#define VELMORA_FILL_KERNEL_TABLE(LIST, flags)                              \
    do {                                                                    \
        [[maybe_unused]] const CpuFlags have_ = (flags) & DetectCpuFlags(); \
        int32_t id_ = 0;                                                    \
        LIST(VELMORA_KERNEL_FILL_)                                          \
    } while (0)
#define VELMORA_KERNEL_FILL_(slot, reference, result, parameters, stem, ...) \
    table.slot = reference;                                                  \
    table.set[id_] = kCpuC;                                                  \
    VELMORA_EACH_SET(VELMORA_KERNEL_FILL_ONE_, (slot, stem), __VA_ARGS__)    \
    ++id_;
#define VELMORA_KERNEL_FILL_ONE_(ctx, s) \
    VELMORA_KERNEL_CALL_(VELMORA_KERNEL_FILL_SET_, (VELMORA_KERNEL_UNPACK_ ctx, s))
#define VELMORA_KERNEL_FILL_SET_(slot, stem, s)                        \
    VELMORA_KERNEL_BUILT_##s(if ((have_ & CpuFlag(kCpu##s)) != 0) {    \
        table.slot = stem##s;                                          \
        table.set[id_] = kCpu##s;                                      \
    })

// The whole of a module's kernels.cpp: for the module `Module` (Engine, View,
// Analysis, Rgba) with its list LIST, whose header declares the struct
// Module##Kernels, its ids and k##Module##KernelCount, the functions
//
//   Module##Kernels Module##KernelsFor(CpuFlags flags);  // the fill above
//   const char* Module##KernelName(int32_t id);          // "?" out of range
//   CpuFlags Module##KernelSets(int32_t id);             // 0 out of range
#define VELMORA_DEFINE_KERNEL_TABLE(Module, LIST)                                            \
    namespace {                                                                              \
    const char* const kKernelNames_[k##Module##KernelCount] = {LIST(VELMORA_KERNEL_NAME)};   \
    const CpuFlags kKernelSets_[k##Module##KernelCount] = {LIST(VELMORA_KERNEL_LISTED_ROW_)}; \
    }                                                                                        \
    Module##Kernels Module##KernelsFor(CpuFlags flags) {                                     \
        Module##Kernels table{};                                                             \
        VELMORA_FILL_KERNEL_TABLE(LIST, flags);                                              \
        return table;                                                                        \
    }                                                                                        \
    const char* Module##KernelName(int32_t id) {                                             \
        return (id >= 0 && id < k##Module##KernelCount) ? kKernelNames_[id] : "?";          \
    }                                                                                        \
    CpuFlags Module##KernelSets(int32_t id) {                                                \
        return (id >= 0 && id < k##Module##KernelCount) ? kKernelSets_[id] : 0u;            \
    }
#define VELMORA_KERNEL_LISTED_ROW_(...) VELMORA_KERNEL_LISTED(__VA_ARGS__),
