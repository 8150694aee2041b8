# Cross build of the portable core, the command-line tool and the native test
# suite for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu and the arm64
# -dev packages (multiarch: headers in /usr/include, libraries in
# /usr/lib/aarch64-linux-gnu). The tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config reads the arm64 .pc files (and the architecture-independent ones).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# ctest (and the test discovery at build time) runs the binaries through qemu,
# with the multiarch loader and libraries (libc6:arm64 and the -dev packages'
# libraries in /lib/aarch64-linux-gnu). The cross toolchain's own loader in
# /usr/aarch64-linux-gnu is another build of glibc than the libc.so.6 it then
# finds there, and the pair hangs in pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
