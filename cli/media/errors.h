// Errors of the command-line tool. Everything a user can cause (bad input,
// bad flags, unwritable output) ends as one CliError whose text names the
// problem; main() prints it once and exits non-zero.
#pragma once
#include <stdexcept>
#include <string>

struct CliError : std::runtime_error {
    explicit CliError(const std::string& what) : std::runtime_error(what) {}
};

// Exit codes: 0 success, 1 failure while running, 2 bad command line.
enum : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// "strerror(errno)" as a std::string, thread-safe.
std::string ErrnoText(int err);
