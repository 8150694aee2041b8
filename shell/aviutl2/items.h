// The filter's table and setting items for ExEdit2. The item names are the keys
// under which projects and aliases store the values: they never change.
#pragma once

#include "shell/aviutl2/abi.h"
#include "shell/rgba/rgba_filter.h"

extern const wchar_t kEffectName[];  // ビートノイズ低減: the table name and effect key
extern const wchar_t kItemHCoarse[];
extern const wchar_t kItemHFine[];
extern const wchar_t kItemVCoarse[];
extern const wchar_t kItemVFine[];
extern const wchar_t kItemResult[];  // 検出結果: where the button reports

// The table handed to the host (static, writable: the host writes the items).
aviutl2::FILTER_PLUGIN_TABLE* PluginTable();

// The button reports through callback2 (v2.1.10 on, which names the effect
// copy) instead of callback.
void UseButtonCallback2(bool use);

// The values the host wrote into the items for this call, read once: tracks
// rounded to whole steps and clamped to their ranges, the selects to their entries.
RgbaSettings ReadItemSettings();
