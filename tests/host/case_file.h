// The file formats between the native cross-check and the minimal host:
// a case file of frames and settings in, a result file of frames and titles out.
// Little-endian int32 fields; pixels as the host's 6-byte records.
#pragma once
#include <cstdint>

constexpr uint32_t kCaseMagic = 0x53435656;    // "VVCS"
constexpr uint32_t kResultMagic = 0x53525656;  // "VVRS"

// Case file: magic, count, then per case:
//   int32 settings[12] (sliders 0..7, check boxes 0..3), w, h, maxW, maxH,
//   saving (what is_saving answers), stackResidue (esp mod 16 at the call),
//   then maxW*maxH pixels of ycp_edit and maxW*maxH pixels of ycp_temp.
struct CaseHeader {
    int32_t settings[12];
    int32_t w, h, maxW, maxH;
    int32_t saving;
    int32_t stackResidue;
};

// Result file: magic, count, then per case:
//   int32 result, int32 titleWritten, int32 titleLength (UTF-16 units),
//   titleLength uint16 units, then maxW*maxH pixels of ycp_edit after the call.
struct ResultHeader {
    int32_t result;
    int32_t titleWritten;
    int32_t titleLength;
};
