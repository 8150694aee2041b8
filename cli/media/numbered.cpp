/*
 * Finds the number slot in a file name pattern and converts both ways between a number and its
 * name. PatternAt gives the slot's place and length to the other functions, and NumberOfName
 * checks its result by building the name again.
 */
#include "cli/media/numbered.h"

#include <cstdio>

namespace {

// The position of the pattern's %d / %0Nd in the file name part, or npos.
size_t PatternAt(const std::string& path, size_t* length) {
    const size_t slash = path.rfind('/');
    // A % in a directory name is passed over, because the search starts after the last slash.
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    for (size_t i = path.find('%', from); i != std::string::npos; i = path.find('%', i + 1)) {
        size_t j = i + 1;
        if (j < path.size() && path[j] == '0') {
            ++j;
            if (j < path.size() && path[j] >= '1' && path[j] <= '9') ++j;
        }
        if (j < path.size() && path[j] == 'd') {
            *length = j + 1 - i;
            return i;
        }
    }
    return std::string::npos;
}

}  // namespace

bool IsNumberedPattern(const std::string& path) {
    size_t len = 0;
    return PatternAt(path, &len) != std::string::npos;
}

std::string NumberedName(const std::string& pattern, int64_t number) {
    size_t len = 0;
    const size_t at = PatternAt(pattern, &len);
    if (at == std::string::npos) return pattern;
    // The length tells the forms apart: %d is 2, %0d is 3 and %0Nd is 4. For frame%04d.png the
    // width is '4' - '0' = 4, so 12 gives frame0012.png.
    const int width = len == 4 ? pattern[at + 2] - '0' : 0;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*lld", width, static_cast<long long>(number));
    return pattern.substr(0, at) + digits + pattern.substr(at + len);
}

int64_t NumberOfName(const std::string& pattern, const std::string& name) {
    size_t len = 0;
    const size_t at = PatternAt(pattern, &len);
    if (at == std::string::npos) return -1;
    const size_t tail = pattern.size() - at - len;
    // The length test leaves at least one character for the number and keeps prefix and tail from
    // overlapping.
    if (name.size() <= at + tail || name.compare(0, at, pattern, 0, at) != 0 ||
        name.compare(name.size() - tail, tail, pattern, at + len, tail) != 0)
        return -1;
    const std::string digits = name.substr(at, name.size() - at - tail);
    // Eighteen digits stay below 10^18, so n cannot overflow.
    if (digits.size() > 18) return -1;
    int64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    // the one spelling the pattern gives (f0012.png, not f012.png or f00012.png)
    return NumberedName(pattern, n) == name ? n : -1;
}
