// Plain records shared by the engine, the views, the frame dispatch and the
// shells. The helpers have internal linkage (see common/intops.h).
#pragma once
#include <cstdint>

// One pixel of the host's YC image: luma 0..4096, colour differences -2048..2048,
// each a signed 16-bit value (values outside the nominal range do occur).
struct PixelYC {
    int16_t y;
    int16_t cb;
    int16_t cr;
};
static_assert(sizeof(PixelYC) == 6, "PixelYC must match the host's 6-byte pixel");

// Slider values 0..7 followed by check boxes 0..3 (nonzero = on).
struct FilterSettings {
    int32_t channel;
    int32_t hCoarse;
    int32_t hFine;
    int32_t vCoarse;
    int32_t vFine;
    int32_t threshold;
    int32_t quadrant;
    int32_t sensitivity;
    int32_t perBlock;
    int32_t showPeriod;
    int32_t showFrequency;
    int32_t showPhase;
};

// A frame as the engine sees it: the image changed in place, a scratch image of
// the same capacity, and the geometry. Row stride is maxW pixels for both.
struct FrameView {
    PixelYC* edit;
    PixelYC* temp;
    int32_t w;
    int32_t h;
    int32_t maxW;
};

// In-phase amplitude i (weight of cosTable) in bits 0..15, quadrature amplitude q
// (weight of sinTable) in bits 16..31, both signed 16-bit.
using IqPair = uint32_t;

static inline int16_t IqI(IqPair iq) {
    return static_cast<int16_t>(static_cast<uint16_t>(iq & 0xFFFFu));
}
static inline int16_t IqQ(IqPair iq) {
    return static_cast<int16_t>(static_cast<uint16_t>(iq >> 16));
}
static inline IqPair PackIq(int32_t i, int32_t q) {
    return (static_cast<uint32_t>(i) & 0xFFFFu) | ((static_cast<uint32_t>(q) & 0xFFFFu) << 16);
}

static inline int32_t HFreq(const FilterSettings& s) { return s.hCoarse * 256 + s.hFine; }
static inline int32_t VFreq(const FilterSettings& s) { return s.vCoarse * 256 + s.vFine; }

// The scratch image viewed as 16-bit slots (slot n at byte 2n).
static inline int16_t* ScratchSlots(const FrameView& f) {
    return reinterpret_cast<int16_t*>(f.temp);
}
