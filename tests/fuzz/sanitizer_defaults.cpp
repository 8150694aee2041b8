// Runtime defaults of the sanitizers for every binary of the sanitizer build
// (linked in by sanitizer_defaults.cmake): a report aborts the process, so a
// sanitized `velmora` that a test runs as a child can never pass for a clean
// exit 1, and leaks are reported at exit. ASAN_OPTIONS and UBSAN_OPTIONS in the
// environment still set any field they name.
#define VELMORA_SANITIZER_DEFAULTS \
    extern "C" __attribute__((visibility("default"), used)) const char*

VELMORA_SANITIZER_DEFAULTS __asan_default_options() { return "abort_on_error=1:detect_leaks=1"; }
VELMORA_SANITIZER_DEFAULTS __ubsan_default_options() {
    return "abort_on_error=1:halt_on_error=1:print_stacktrace=1";
}
VELMORA_SANITIZER_DEFAULTS __lsan_default_options() { return "abort_on_error=1"; }
