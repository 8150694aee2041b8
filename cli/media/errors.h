// Errors of the command-line tool. Everything a user can cause (bad input,
// bad flags, unwritable output) ends as one CliError whose text names the
// problem; main() prints it once and exits non-zero.
#pragma once
#include <stdexcept>
#include <string>

struct CliError : std::runtime_error {
    explicit CliError(const std::string& what) : std::runtime_error(what) {}
};

// A bad command line (a value out of range, flags that do not go together):
// exit 2, with the line on how to get help.
struct UsageError : CliError {
    explicit UsageError(const std::string& what) : CliError(what) {}
};

// Damage in the input's data (a truncated or garbled frame): the reader that
// meets it stops there; the frames before it are good.
struct DamagedInput : CliError {
    explicit DamagedInput(const std::string& what) : CliError(what) {}
};

// Exit codes: 0 success, 1 failure while running, 2 bad command line, 3 the
// run finished but the input was damaged (every good frame is written, a
// warning names where the damage began).
enum : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitDamaged = 3 };

// "strerror(errno)" as a std::string, thread-safe.
std::string ErrnoText(int err);
