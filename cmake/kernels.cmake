# The architecture of the target and the instruction sets its kernels are
# written for. VELMORA_ARCH is x86 (i686 and x86-64: SSE2, AVX2), arm64
# (64-bit ARM: NEON) or generic (the scalar references only). A kernel's
# variants for one instruction set live in <layer>/<arch>/*_<set>.cpp and are
# added with velmora_kernel_sources(), which builds them only for their
# architecture and with their set's compiler flags; the kernel lists
# (engine/kernel_list.h, ...) name the same sets, and common/kernel_table.h
# leaves out the sets a target does not build.
#
# Adding an instruction set: its flags below, its probe in common/cpu.cpp, its
# name in common/cpu.h and common/kernel_table.h.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  set(VELMORA_ARCH x86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(VELMORA_ARCH arm64)
else()
  set(VELMORA_ARCH generic)
endif()

set(VELMORA_SET_FLAGS_sse2 -msse2)
set(VELMORA_SET_FLAGS_avx2 -mavx2 -mbmi2)
set(VELMORA_SET_FLAGS_neon "")  # the baseline of every 64-bit ARM target

# velmora_kernel_sources(<target> <arch> <set> <source>...): the sources of
# one instruction set's variants, built when the target is of <arch>.
function(velmora_kernel_sources target arch set)
  if(NOT arch STREQUAL VELMORA_ARCH)
    return()
  endif()
  target_sources(${target} PRIVATE ${ARGN})
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${VELMORA_SET_FLAGS_${set}}")
endfunction()
