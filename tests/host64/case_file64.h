// The files between the native tests and the 64-bit test host: frames with the
// item values to write in, the pictures the plug-in handed back out.
// Little-endian fields; pixels as packed RGBA.
#pragma once
#include <cstdint>

constexpr uint32_t kRgbaCaseMagic = 0x32414356;    // "VCA2"
constexpr uint32_t kRgbaResultMagic = 0x32415256;  // "VRA2"

// The item values of one call, in the order of kValueItems (minihost64.cpp):
// CH, H粗, H微, V粗, V微, 閾値, 象限, 感度 (CH as the select's value, the rest as
// track values), then the checks ブロック毎に処理, 周期表示, 周波数表示,
// 位相も表示する, then 方式 (select value) and 自動追従 (check).
constexpr int kValueCount = 14;

// Case file: magic, count, then per case a header and w*h RGBA pixels.
struct RgbaCaseHeader {
    double values[kValueCount];
    int32_t w, h;
    int32_t filterObject;  // OBJECT_INFO.flag bit 0
    int32_t instance;      // 0 or 1: which of two instances the call is for
    int32_t frame;         // OBJECT_INFO.frame of the call
    int32_t reserved;
};

// Result file: magic, count, then per case: int32 w, h (what set_image_data
// received; 0, 0 when it was not called), int32 returned, then w*h pixels.
struct RgbaResultHeader {
    int32_t w, h;
    int32_t returned;
};
