#!/usr/bin/env bash
# Velmora build entry point. On a fresh Debian 12 machine it first installs what
# is missing (compilers, mingw-w64, wine with wine32, libraries, ffmpeg).
#
#   ./build.sh demo        build, then run `velmora demo` (pictures in ./velmora-demo/)
#   ./build.sh test        build everything (velmora.auf included) and run every test (the
#                          arm64 build's under qemu-user included, about a minute more)
#   ./build.sh bench       run the benchmarks (native, and velmora.auf under wine)
#   ./build.sh bench-compare OLD_DIR [rounds] [filter]
#                          the native benchmarks of another build (e.g. ../base/build/native)
#                          and of this tree's in turns, medians and ratios (bench/alternate.sh)
#   ./build.sh fuzz [s]    run every fuzzer for s seconds (default 3600), one process per
#                          target in parallel, at most one per core (VELMORA_FUZZ_JOBS caps
#                          it); per-target runs, coverage and findings in build/fuzz/summary.txt
#   ./build.sh soak        long soak of the plug-in under wine
#   ./build.sh package     dist/velmora-<version>.zip for AviUtl users,
#                          dist/velmora-<version>.au2pkg.zip for AviUtl ExEdit2 users and
#                          dist/velmora_<version>_amd64.deb (the tool and the frei0r filter)
#   ./build.sh aarch64     cross-build the core, the CLI and the native tests for 64-bit ARM,
#                          run the tests under qemu-user and compare the outputs with x86-64's
#   ./build.sh build       build only
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
jobs="${VELMORA_JOBS:-$(nproc 2>/dev/null || echo 2)}"

packages=(
  build-essential cmake pkg-config git clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libcli11-dev nlohmann-json3-dev libfftw3-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  ffmpeg g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64
  wine wine32:i386 locales zip unzip afl++
  frei0r-plugins-dev frei0r-plugins melt gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-bad dpkg-dev lintian man-db python3
  kdenlive shotcut xvfb xauth xdotool imagemagick dbus
  g++-aarch64-linux-gnu qemu-user
  obs-studio libobs-dev xvfb xauth xdotool imagemagick dbus
  libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64 libpng-dev:arm64
  libavformat-dev:arm64 libavcodec-dev:arm64 libavutil-dev:arm64 libswscale-dev:arm64
)

log() { printf '==> %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local missing=()
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "adding the i386 architecture (for wine32)"
    as_root dpkg --add-architecture i386
    missing+=(wine32:i386)
  fi
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    log "adding the arm64 architecture (for the aarch64 cross build's libraries)"
    as_root dpkg --add-architecture arm64
  fi
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # wine needs the Japanese locale to map file names and the cp932 code page.
  if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf8$'; then
    log "generating the ja_JP.UTF-8 locale"
    as_root localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
  fi
}

# One preset configured and built: its name, then what it builds.
build_preset() {
  log "$2"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

build_win32() { build_preset win32 "cross build: velmora.auf and the test host"; }
build_win64() { build_preset win64 "cross build: velmora.auf2, the 64-bit test host and the analysis check"; }
build_native() { build_preset native "native build: core, CLI, tests, benchmarks"; }
build_sanitize() { build_preset sanitize "native build with AddressSanitizer and UndefinedBehaviorSanitizer"; }
build_aarch64() { build_preset aarch64 "cross build for 64-bit ARM: core, CLI, native tests"; }

# The native tests of the arm64 build under qemu-user, and the outputs of the
# same jobs through both builds compared byte for byte (the x86-64 binary in
# build/bin comes from build_native).
run_aarch64_tests() {
  log "tests of the arm64 build under qemu-user, outputs against x86-64's"
  QEMU_LD_PREFIX=/ ctest --preset aarch64 -j "$jobs"
}

# The test presets carry the environment, the labels and the wine prefix
# (a ctest fixture prepares it); VELMORA_FUZZ_SECONDS sets the short fuzz run.
run_tests() {
  log "tests: native, the plug-in under wine, a short fuzz run"
  ctest --preset native -j "$jobs"
  log "tests under the sanitizers"
  ctest --preset sanitize -j "$jobs"
}

cmd="${1:-build}"
shift || true
case "$cmd" in
  demo)
    install_missing
    build_native
    out="${1:-velmora-demo}"
    log "velmora demo -> $out/"
    build/bin/velmora demo --out "$out"
    ;;
  test)
    install_missing
    build_win32
    build_win64
    build_native
    build_sanitize
    build_aarch64
    run_tests
    run_aarch64_tests
    ;;
  build)
    install_missing
    build_win32
    build_win64
    build_native
    ;;
  bench)
    # The plug-in's figures (dll/...) need the cross build and the wine prefix.
    install_missing
    build_win32
    build_native
    ctest --test-dir build/native -R '^wine_prefix$' --output-on-failure >/dev/null
    build/native/bench/velmora_bench "$@"
    ;;
  bench-compare)
    install_missing
    build_native
    bench/alternate.sh "${1:?usage: ./build.sh bench-compare OLD_BUILD_DIR [rounds] [filter]}" build/native "${@:2}"
    ;;
  fuzz)
    install_missing
    tests/fuzz/run.sh "${1:-3600}"
    ;;
  soak)
    install_missing
    build_win32
    build_win64
    build_native
    ctest --preset soak
    ;;
  package)
    install_missing
    build_win32
    build_win64
    build_native
    zip="$(packaging/package.sh)"
    tests/package/check_package.sh "$zip" build/bin/velmora
    pkg="$(packaging/package_auf2.sh)"
    tests/package/check_au2pkg.sh "$pkg"
    deb="$(packaging/package_deb.sh)"
    tests/package/check_deb.sh "$deb" build/native/tests/shell/frei0r/velmora_frei0r_tests
    ;;
  aarch64)
    install_missing
    build_native
    build_aarch64
    run_aarch64_tests
    ;;
  *)
    echo "usage: ./build.sh demo|test|build|bench|bench-compare OLD_DIR|fuzz [seconds]|soak|package|aarch64" >&2
    exit 2
    ;;
esac
