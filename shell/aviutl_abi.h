// Our own declarations of the AviUtl 1.x filter plug-in records (32-bit ABI):
// field order and sizes as the host lays them out. Host names are kept for the
// records and fields. No Windows header is needed: handles are opaque pointers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

#if defined(__i386__) || defined(_M_IX86)
#define AVIUTL_CDECL __attribute__((cdecl))
#else
#define AVIUTL_CDECL
#endif

namespace aviutl {

using BOOL = int32_t;
using HWND = void*;
using HINSTANCE = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using UINT = uint32_t;

using PIXEL_YC = ::PixelYC;

struct FILTER;

// Host services; only is_saving (slot 5) is ever called by the filter.
struct EXFUNC {
    void* get_ycp_ofs;
    void* get_ycp;
    void* get_pixelp;
    void* get_audio;
    void* is_editing;
    BOOL(AVIUTL_CDECL* is_saving)(void* editp);
    void* other[74];  // slots 6..72 and the reserve of 7
};

struct FILTER_PROC_INFO {
    int32_t flag;
    PIXEL_YC* ycp_edit;
    PIXEL_YC* ycp_temp;
    int32_t w;
    int32_t h;
    int32_t max_w;
    int32_t max_h;
    int32_t frame;
    int32_t frame_n;
    int32_t org_w;
    int32_t org_h;
    int16_t* audiop;
    int32_t audio_n;
    int32_t audio_ch;
    void* pixelp;
    void* editp;
    int32_t yc_size;
    int32_t line_size;
    int32_t reserve[8];
};

using ProcFn = BOOL(AVIUTL_CDECL*)(FILTER* fp, FILTER_PROC_INFO* fpip);
using InitFn = BOOL(AVIUTL_CDECL*)(FILTER* fp);
using UpdateFn = BOOL(AVIUTL_CDECL*)(FILTER* fp, int32_t status);
using WndProcFn = BOOL(AVIUTL_CDECL*)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                      void* editp, FILTER* fp);

// The descriptor the plug-in hands out and the record the host passes to the
// callbacks share this public layout (the host's own record may be larger;
// only these fields are touched).
struct FILTER {
    int32_t flag;
    int32_t x;
    int32_t y;
    char* name;
    int32_t track_n;
    char** track_name;
    int32_t* track_default;
    int32_t* track_s;
    int32_t* track_e;
    int32_t check_n;
    char** check_name;
    int32_t* check_default;
    ProcFn func_proc;
    InitFn func_init;
    InitFn func_exit;
    UpdateFn func_update;
    WndProcFn func_WndProc;
    int32_t* track;
    int32_t* check;
    void* ex_data_ptr;
    int32_t ex_data_size;
    char* information;
    void* func_save_start;
    void* func_save_end;
    EXFUNC* exfunc;
    HWND hwnd;
    HINSTANCE dll_hinst;
    void* ex_data_def;
    void* func_is_saveframe;
    void* func_project_load;
    void* func_project_save;
    void* func_modify_title;
    char* dll_path;
    int32_t reserve[2];
};
using FILTER_DLL = FILTER;

constexpr int32_t FILTER_FLAG_EX_INFORMATION = 0x40000;

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(PIXEL_YC) == 6);
static_assert(sizeof(FILTER) == 0x8C);
static_assert(offsetof(FILTER, name) == 0x0C);
static_assert(offsetof(FILTER, track_name) == 0x14);
static_assert(offsetof(FILTER, check_default) == 0x2C);
static_assert(offsetof(FILTER, func_proc) == 0x30);
static_assert(offsetof(FILTER, func_exit) == 0x38);
static_assert(offsetof(FILTER, func_WndProc) == 0x40);
static_assert(offsetof(FILTER, track) == 0x44);
static_assert(offsetof(FILTER, check) == 0x48);
static_assert(offsetof(FILTER, information) == 0x54);
static_assert(offsetof(FILTER, exfunc) == 0x60);
static_assert(offsetof(FILTER, hwnd) == 0x64);
static_assert(offsetof(FILTER, dll_hinst) == 0x68);
static_assert(offsetof(FILTER, dll_path) == 0x80);
static_assert(sizeof(FILTER_PROC_INFO) == 0x68);
static_assert(offsetof(FILTER_PROC_INFO, ycp_edit) == 0x04);
static_assert(offsetof(FILTER_PROC_INFO, ycp_temp) == 0x08);
static_assert(offsetof(FILTER_PROC_INFO, w) == 0x0C);
static_assert(offsetof(FILTER_PROC_INFO, max_w) == 0x14);
static_assert(offsetof(FILTER_PROC_INFO, editp) == 0x3C);
static_assert(offsetof(FILTER_PROC_INFO, line_size) == 0x44);
static_assert(offsetof(EXFUNC, is_saving) == 0x14);
static_assert(sizeof(EXFUNC) == 0x140);
#endif

}  // namespace aviutl
