// The Win32 side of the plug-in: entry point, export, title.
#include <windows.h>
#include <shlwapi.h>

#include <cstring>

#include "shell/callbacks.h"
#include "shell/descriptor.h"
#include "shell/naming.h"

extern "C" __declspec(dllexport) aviutl::FILTER_DLL* GetFilterTable(void) {
    return FilterDescriptor();
}

void HostSetWindowText(aviutl::HWND hwnd, const char* text) {
    SetWindowTextA(static_cast<HWND>(hwnd), text);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char path[260] = {};
    const DWORD len = GetModuleFileNameA(instance, path, 259);
    if (len == 0) return TRUE;
    // A path cut at 259 bytes no longer ends in the real file name: keep the
    // display name as it is rather than append a byte of a truncated name.
    if (len >= 259) return TRUE;
    path[259] = '\0';
    PathStripPathA(path);
    char stem[260];
    std::memcpy(stem, path, sizeof(stem));
    PathRemoveExtensionA(stem);
    ApplyNamingRule(gDisplayName, path, stem);
    return TRUE;
}
