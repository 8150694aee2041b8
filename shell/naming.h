// How a copy of the module saved under another file name is told apart in the
// host's filter list: the display name gets the stem's last byte appended.
#pragma once

// fileName: the module's file name without folders (as PathStripPathA leaves
// it); stem: the same without its extension (as PathRemoveExtensionA leaves it).
// "velmora.auf" exactly (case included) leaves the name alone; any other name
// appends the stem's last byte (one byte, also of a double-byte character).
// An empty stem appends nothing. displayName must have room for one more byte.
void ApplyNamingRule(char* displayName, const char* fileName, const char* stem);
