// The filter descriptor the host registers, and the module-level display name.
#pragma once

#include "shell/aviutl_abi.h"

// 128 writable bytes, "ビートノイズ低減" in cp932 at load; the entry point may
// append one byte. The descriptor's name field points here.
constexpr int kDisplayNameSize = 128;
extern char gDisplayName[kDisplayNameSize];

// The one static descriptor; every call returns the same record.
aviutl::FILTER_DLL* FilterDescriptor();

// cp932 texts (zero-terminated).
extern const char kFilterName[];      // ビートノイズ低減
extern const char kInformation[];     // name and version
extern const char kModuleFileName[];  // velmora.auf
