/*
 * Holds the effect's item records and the plug-in table that points to them, and turns the
 * records' values into RgbaSettings. There is one set of records for the whole module, so
 * instances share it and ReadItemSettings gives whatever values stand there at the moment of the
 * call. Values pass through TrackValue or SelectValue on the way out, so the filter gets integers
 * within the declared ranges and known list entries.
 */
#include "shell/aviutl2/items.h"

#include <cmath>

#include "version.h"

using aviutl2::FILTER_ITEM_BUTTON;
using aviutl2::FILTER_ITEM_CHECK;
using aviutl2::FILTER_ITEM_SELECT;
using aviutl2::FILTER_ITEM_STRING;
using aviutl2::FILTER_ITEM_TRACK;

// The effect name and the item names are keys in saved projects, so changing one cuts projects off
// from what they stored under it.
const wchar_t kEffectName[] = L"ビートノイズ低減";
const wchar_t kItemHCoarse[] = L"H粗";
const wchar_t kItemHFine[] = L"H微";
const wchar_t kItemVCoarse[] = L"V粗";
const wchar_t kItemVFine[] = L"V微";
const wchar_t kItemResult[] = L"検出結果";

// Declared here because the button record and the plug-in table below take the addresses of these
// functions.
void DetectButton(aviutl2::EDIT_SECTION* edit);  // plugin.cpp
void DetectButton2(aviutl2::EDIT_SECTION* edit, aviutl2::OBJECT_HANDLE object,
                   const wchar_t* effect, const wchar_t* item);
bool ProcessVideo(aviutl2::FILTER_PROC_VIDEO* video);
void* CreateInstance(int64_t effectId);
void DestroyInstance(int64_t effectId, void* userdata);

namespace {

const wchar_t kTrack[] = L"track2";
const wchar_t kCheck[] = L"check";
const wchar_t kSelect[] = L"select";

// The values are the component indices that the conversion and the detector take as `channel`. The
// null name ends the list, and SelectValue relies on it to stop.
FILTER_ITEM_SELECT::ITEM gChannels[] = {{L"Y", 0}, {L"Cb", 1}, {L"Cr", 2}, {nullptr, 0}};
// Projects store the entry's name: old names keep their meaning, new entries
// are appended.
FILTER_ITEM_SELECT::ITEM gMethods[] = {{L"最小二乗", kMethodLeastSquares},
                                       {L"互換", kMethodCompatible},
                                       {L"自動", kMethodAuto},
                                       {L"局所", kMethodLocal},
                                       {nullptr, 0}};

// Every slider moves in whole steps of 1 and has no special text for zero; s and e are also the
// limits TrackValue clamps to.
FILTER_ITEM_TRACK Track(const wchar_t* name, double value, double s, double e) {
    return FILTER_ITEM_TRACK{kTrack, name, value, s, e, 1.0, nullptr, 1.0};
}

FILTER_ITEM_SELECT gChannel{kSelect, L"CH", 0, gChannels};
FILTER_ITEM_TRACK gHCoarse = Track(kItemHCoarse, 0, -256, 256);
FILTER_ITEM_TRACK gHFine = Track(kItemHFine, 0, -256, 256);
FILTER_ITEM_TRACK gVCoarse = Track(kItemVCoarse, 0, -256, 256);
FILTER_ITEM_TRACK gVFine = Track(kItemVFine, 0, -256, 256);
FILTER_ITEM_TRACK gThreshold = Track(L"閾値", 4, 0, 256);
FILTER_ITEM_TRACK gQuadrant = Track(L"象限", 0, 0, 3);
FILTER_ITEM_TRACK gSensitivity = Track(L"感度", 8, 0, 16);
FILTER_ITEM_CHECK gPerBlock{kCheck, L"ブロック毎に処理", false};
FILTER_ITEM_CHECK gShowPeriod{kCheck, L"周期表示", false};
FILTER_ITEM_CHECK gShowFrequency{kCheck, L"周波数表示", false};
FILTER_ITEM_CHECK gShowPhase{kCheck, L"位相も表示する", false};
FILTER_ITEM_SELECT gMethod{kSelect, L"方式", kMethodAuto, gMethods};
FILTER_ITEM_CHECK gAutoTrack{kCheck, L"自動追従", false};
FILTER_ITEM_BUTTON gDetect{L"button", L"自動検出", DetectButton, nullptr};
FILTER_ITEM_STRING gResult{L"string", kItemResult, L""};

// A new item needs its address here, before the closing null, as well as a record above and a line
// in ReadItemSettings if the filter is to see it.
void* gItems[] = {&gChannel,  &gHCoarse,     &gHFine,    &gVCoarse,    &gVFine,         &gThreshold,
                  &gQuadrant, &gSensitivity, &gPerBlock, &gShowPeriod, &gShowFrequency, &gShowPhase,
                  &gMethod,   &gAutoTrack,   &gDetect,   &gResult,     nullptr};

const wchar_t kInformation[] = L"ビートノイズ低減 (Velmora) " VELMORA_WVERSION;

// Filled by position, so the order must follow FILTER_PLUGIN_TABLE. The two nulls are the default
// menu category and the audio callback; FLAG_USERDATA goes with the create and destroy functions
// at the end.
aviutl2::FILTER_PLUGIN_TABLE gTable{
    aviutl2::FLAG_VIDEO | aviutl2::FLAG_FILTER | aviutl2::FLAG_USERDATA,
    kEffectName,
    nullptr,
    kInformation,
    gItems,
    ProcessVideo,
    nullptr,
    CreateInstance,
    DestroyInstance,
};

// Clamping comes before the cast because converting a NaN or an out-of-range double to int32_t is
// undefined. Halves round up: 3.5 gives 4 and -3.5 gives -3. With whole-number limits the rounding
// cannot leave the range.
int32_t TrackValue(const FILTER_ITEM_TRACK& t) {
    double v = t.value;
    if (!(v >= t.s)) v = t.s;  // NaN too
    if (v > t.e) v = t.e;
    return static_cast<int32_t>(std::floor(v + 0.5));
}

// Accepts a value only if the list has an entry for it, so a number outside the list becomes the
// fallback instead of reaching the filter.
int32_t SelectValue(const FILTER_ITEM_SELECT& s, int32_t fallback) {
    for (const FILTER_ITEM_SELECT::ITEM* e = s.list; e->name != nullptr; ++e) {
        if (e->value == s.value) return s.value;
    }
    return fallback;
}

}  // namespace

aviutl2::FILTER_PLUGIN_TABLE* PluginTable() { return &gTable; }

// Leaves exactly one of the two callbacks set. The record starts with the older one, so a host
// that reads callback2 needs this call before it looks at the button.
void UseButtonCallback2(bool use) {
    gDetect.callback = use ? nullptr : DetectButton;
    gDetect.callback2 = use ? DetectButton2 : nullptr;
}

// The fallbacks for channel and method equal the records' initial values, so an unknown selection
// acts like a fresh instance.
RgbaSettings ReadItemSettings() {
    RgbaSettings r{};
    FilterSettings& f = r.filter;
    f.channel = SelectValue(gChannel, 0);
    f.hCoarse = TrackValue(gHCoarse);
    f.hFine = TrackValue(gHFine);
    f.vCoarse = TrackValue(gVCoarse);
    f.vFine = TrackValue(gVFine);
    f.threshold = TrackValue(gThreshold);
    f.quadrant = TrackValue(gQuadrant);
    f.sensitivity = TrackValue(gSensitivity);
    f.perBlock = gPerBlock.value ? 1 : 0;
    f.showPeriod = gShowPeriod.value ? 1 : 0;
    f.showFrequency = gShowFrequency.value ? 1 : 0;
    f.showPhase = gShowPhase.value ? 1 : 0;
    r.method = SelectValue(gMethod, kMethodAuto);
    r.autoTrack = gAutoTrack.value ? 1 : 0;
    return r;
}
