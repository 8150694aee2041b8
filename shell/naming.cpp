/*
 * Appends to the caller's display name in place, or returns leaving it untouched.
 */
#include "shell/naming.h"

#include <cstring>

#include "shell/descriptor.h"

void ApplyNamingRule(char* displayName, const char* fileName, const char* stem) {
    if (std::strcmp(fileName, kModuleFileName) == 0) return;
    const size_t stemLen = std::strlen(stem);
    if (stemLen == 0) return;
    const size_t nameLen = std::strlen(displayName);
    // At 126 bytes the new byte and its terminator still fit; 127 is refused.
    if (nameLen + 1 >= static_cast<size_t>(kDisplayNameSize)) return;
    displayName[nameLen] = stem[stemLen - 1];
    displayName[nameLen + 1] = '\0';
}
