// Our own declarations of the AviUtl ExEdit2 filter plug-in records (x64 ABI):
// the fields the filter and its test host use, at the host's offsets. Records
// the host grows by appending are declared up to the last field we read; the
// static_asserts below pin every offset relied on. Strings are UTF-16
// (wchar_t is 2 bytes on Windows). No Windows header is needed.
#pragma once
#include <cstddef>
#include <cstdint>

namespace aviutl2 {

// Host version numbers: major*10^6 + minor*10^4 + patch*10^2 + letter.
constexpr uint32_t kVersion2_00Beta47 = 2004700;  // track2 items
constexpr uint32_t kVersion2_1_2 = 2010200;       // FLAG_USERDATA, func_create/destroy
constexpr uint32_t kVersion2_1_3 = 2010300;       // OBJECT_INFO.effect_layer
constexpr uint32_t kVersion2_1_10 = 2011000;      // button callback2, get_effect_id

struct PIXEL_RGBA {
    uint8_t r, g, b, a;
};

struct SCENE_INFO {
    int32_t width;
    int32_t height;
    int32_t rate;
    int32_t scale;
    int32_t sample_rate;
};

// Up to effect_layer (v2.1.3); newer hosts append more.
struct OBJECT_INFO {
    int64_t id;
    int32_t frame;
    int32_t frame_total;
    double time;
    double time_total;
    int32_t width;
    int32_t height;
    int64_t sample_index;
    int64_t sample_total;
    int32_t sample_num;
    int32_t channel_num;
    int64_t effect_id;  // unique per effect instance per run (beta18a on)
    int32_t flag;       // bit 0: the call is for a filter object
    int32_t layer;
    int32_t index;
    int32_t num;
    int32_t frame_s;
    int32_t frame_e;
    int32_t effect_layer;
};
constexpr int32_t OBJECT_FLAG_FILTER_OBJECT = 1;

struct EDIT_SECTION;

// Every member is 8 bytes; member i sits at 8*i. Only the first members are
// used; a beta14 host gives just the first four.
struct FILTER_PROC_VIDEO {
    const SCENE_INFO* scene;
    const OBJECT_INFO* object;
    void (*get_image_data)(PIXEL_RGBA* dst);
    void (*set_image_data)(const PIXEL_RGBA* src, int32_t w, int32_t h);
    void* get_image_texture2d;
    void* get_framebuffer_texture2d;
    EDIT_SECTION* edit;  // read functions only (2026/5/17 on)
    void* slots7to34[28];
    void* userdata;  // func_create's result (FLAG_USERDATA, v2.1.2 on)
};

struct FILTER_PROC_AUDIO;

// Item records: each starts with its type string and its name (the key under
// which projects store the value).
struct FILTER_ITEM_TRACK {  // L"track2"
    const wchar_t* type;
    const wchar_t* name;
    double value;
    double s;
    double e;
    double step;
    const wchar_t* zero_display;
    double slider_ratio;
};

struct FILTER_ITEM_CHECK {  // L"check"
    const wchar_t* type;
    const wchar_t* name;
    bool value;
};

struct FILTER_ITEM_SELECT {  // L"select"
    struct ITEM {
        const wchar_t* name;
        int32_t value;
    };
    const wchar_t* type;
    const wchar_t* name;
    int32_t value;
    ITEM* list;  // ends at an entry whose name is null
};

using OBJECT_HANDLE = void*;
using EFFECT_HANDLE = void*;

// The host reads `callback` up to v2.1.9; from v2.1.10 on `callback2` (set
// one of the two), which also names the object and the indexed effect.
struct FILTER_ITEM_BUTTON {  // L"button"
    const wchar_t* type;
    const wchar_t* name;
    void (*callback)(EDIT_SECTION* edit);
    void (*callback2)(EDIT_SECTION* edit, OBJECT_HANDLE object, const wchar_t* effect,
                      const wchar_t* item);
};

struct FILTER_ITEM_STRING {  // L"string": one line of text
    const wchar_t* type;
    const wchar_t* name;
    const wchar_t* value;  // the host's string during a call
};

struct FILTER_ITEM_GROUP {  // L"group"; an empty name ends the group
    const wchar_t* type;
    const wchar_t* name;
    bool default_visible;
};

struct FILTER_PLUGIN_TABLE {
    int32_t flag;
    const wchar_t* name;         // shown name; the effect's key in projects
    const wchar_t* label;        // default menu category
    const wchar_t* information;  // plug-in information text
    void** items;                // null-terminated
    bool (*func_proc_video)(FILTER_PROC_VIDEO* video);
    bool (*func_proc_audio)(FILTER_PROC_AUDIO* audio);
    void* (*func_create)(int64_t effect_id);
    void (*func_destroy)(int64_t effect_id, void* userdata);
};
constexpr int32_t FLAG_VIDEO = 1;
constexpr int32_t FLAG_AUDIO = 2;
constexpr int32_t FLAG_INPUT = 4;
constexpr int32_t FLAG_FILTER = 8;
constexpr int32_t FLAG_USERDATA = 16;

struct EDIT_INFO;

// 0-based layer and scene frames of an object; 12 bytes, so it comes back
// through a hidden result pointer.
struct OBJECT_LAYER_FRAME {
    int32_t layer;
    int32_t start;
    int32_t end;
};

// Edit-section calls by slot: those the button uses, the rest as placeholders.
struct EDIT_SECTION {
    EDIT_INFO* info;
    void* create_object_from_alias;
    OBJECT_HANDLE (*find_object)(int32_t layer, int32_t frame);
    int32_t (*count_object_effect)(OBJECT_HANDLE object, const wchar_t* effect);
    OBJECT_LAYER_FRAME (*get_object_layer_frame)(OBJECT_HANDLE object);
    const char* (*get_object_alias)(OBJECT_HANDLE object);
    const char* (*get_object_item_value)(OBJECT_HANDLE object, const wchar_t* effect,
                                         const wchar_t* item);
    bool (*set_object_item_value)(OBJECT_HANDLE object, const wchar_t* effect, const wchar_t* item,
                                  const char* value);
    void* move_object;
    void* delete_object;
    OBJECT_HANDLE (*get_focus_object)();
    void* slots11to25[15];
    void (*set_object_name)(OBJECT_HANDLE object, const wchar_t* name);
    void* slots27to49[23];
    EFFECT_HANDLE (*find_effect)(OBJECT_HANDLE object, const wchar_t* effect);  // 2026/7/4
    void* slots51to81[31];
    int64_t (*get_effect_id)(EFFECT_HANDLE effect);  // v2.1.10
};

struct LOG_HANDLE {
    void (*log)(LOG_HANDLE* self, const wchar_t* message);
    void (*info)(LOG_HANDLE* self, const wchar_t* message);
    void (*warn)(LOG_HANDLE* self, const wchar_t* message);
    void (*error)(LOG_HANDLE* self, const wchar_t* message);
    void (*verbose)(LOG_HANDLE* self, const wchar_t* message);
};

#if defined(_WIN64)
static_assert(sizeof(wchar_t) == 2);
static_assert(sizeof(PIXEL_RGBA) == 4 && alignof(PIXEL_RGBA) == 1);
static_assert(sizeof(SCENE_INFO) == 20);
static_assert(offsetof(OBJECT_INFO, frame) == 8);
static_assert(offsetof(OBJECT_INFO, width) == 32);
static_assert(offsetof(OBJECT_INFO, height) == 36);
static_assert(offsetof(OBJECT_INFO, effect_id) == 64);
static_assert(offsetof(OBJECT_INFO, flag) == 72);
static_assert(offsetof(OBJECT_INFO, layer) == 76);
static_assert(offsetof(OBJECT_INFO, frame_s) == 88);
static_assert(offsetof(OBJECT_INFO, effect_layer) == 96);
static_assert(offsetof(FILTER_PROC_VIDEO, scene) == 0);
static_assert(offsetof(FILTER_PROC_VIDEO, object) == 8);
static_assert(offsetof(FILTER_PROC_VIDEO, get_image_data) == 16);
static_assert(offsetof(FILTER_PROC_VIDEO, set_image_data) == 24);
static_assert(offsetof(FILTER_PROC_VIDEO, edit) == 48);
static_assert(offsetof(FILTER_PROC_VIDEO, userdata) == 280);
static_assert(sizeof(FILTER_ITEM_TRACK) == 64);
static_assert(offsetof(FILTER_ITEM_TRACK, value) == 16);
static_assert(offsetof(FILTER_ITEM_TRACK, s) == 24);
static_assert(offsetof(FILTER_ITEM_TRACK, e) == 32);
static_assert(offsetof(FILTER_ITEM_TRACK, step) == 40);
static_assert(offsetof(FILTER_ITEM_TRACK, zero_display) == 48);
static_assert(offsetof(FILTER_ITEM_TRACK, slider_ratio) == 56);
static_assert(sizeof(FILTER_ITEM_CHECK) == 24 && offsetof(FILTER_ITEM_CHECK, value) == 16);
static_assert(sizeof(FILTER_ITEM_SELECT) == 32);
static_assert(offsetof(FILTER_ITEM_SELECT, value) == 16);
static_assert(offsetof(FILTER_ITEM_SELECT, list) == 24);
static_assert(sizeof(FILTER_ITEM_SELECT::ITEM) == 16);
static_assert(offsetof(FILTER_ITEM_SELECT::ITEM, value) == 8);
static_assert(sizeof(FILTER_ITEM_BUTTON) == 32 && offsetof(FILTER_ITEM_BUTTON, callback) == 16);
static_assert(offsetof(FILTER_ITEM_BUTTON, callback2) == 24);
static_assert(sizeof(FILTER_ITEM_STRING) == 24 && offsetof(FILTER_ITEM_STRING, value) == 16);
static_assert(sizeof(FILTER_ITEM_GROUP) == 24 &&
              offsetof(FILTER_ITEM_GROUP, default_visible) == 16);
static_assert(sizeof(FILTER_PLUGIN_TABLE) == 72);
static_assert(offsetof(FILTER_PLUGIN_TABLE, name) == 8);
static_assert(offsetof(FILTER_PLUGIN_TABLE, label) == 16);
static_assert(offsetof(FILTER_PLUGIN_TABLE, information) == 24);
static_assert(offsetof(FILTER_PLUGIN_TABLE, items) == 32);
static_assert(offsetof(FILTER_PLUGIN_TABLE, func_proc_video) == 40);
static_assert(offsetof(FILTER_PLUGIN_TABLE, func_proc_audio) == 48);
static_assert(offsetof(FILTER_PLUGIN_TABLE, func_create) == 56);
static_assert(offsetof(FILTER_PLUGIN_TABLE, func_destroy) == 64);
static_assert(sizeof(OBJECT_LAYER_FRAME) == 12);
static_assert(offsetof(EDIT_SECTION, find_object) == 16);
static_assert(offsetof(EDIT_SECTION, get_object_layer_frame) == 32);
static_assert(offsetof(EDIT_SECTION, count_object_effect) == 24);
static_assert(offsetof(EDIT_SECTION, get_object_item_value) == 48);
static_assert(offsetof(EDIT_SECTION, set_object_item_value) == 56);
static_assert(offsetof(EDIT_SECTION, get_focus_object) == 80);
static_assert(offsetof(EDIT_SECTION, set_object_name) == 208);
static_assert(offsetof(EDIT_SECTION, find_effect) == 400);
static_assert(offsetof(EDIT_SECTION, get_effect_id) == 656);
static_assert(sizeof(LOG_HANDLE) == 40 && offsetof(LOG_HANDLE, verbose) == 32);
#endif

}  // namespace aviutl2
