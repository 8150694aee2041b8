// Numbered names (frame%04d.png): the pattern an input of pictures and a
// numbered output share.
#pragma once
#include <cstdint>
#include <string>

// A numbered pattern: one %d, %0Nd (N up to 9) in the file name.
bool IsNumberedPattern(const std::string& path);
// The pattern with `number` in place of its %d (the pattern itself when it
// has none).
std::string NumberedName(const std::string& pattern, int64_t number);
// The number `name` carries under `pattern` (frame0012.png -> 12), or -1 when
// the pattern does not give that name.
int64_t NumberOfName(const std::string& pattern, const std::string& name);
