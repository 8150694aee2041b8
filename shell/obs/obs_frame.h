// A frame as OBS hands it to a filter on an asynchronous source, in the
// device's own layout, and the chosen channel of it as a plane of units and
// back: luma 16 per level, colour differences 16 per level around 128, each
// plane at its own size (4:2:0 and 4:2:2 chroma are smaller). RGBA-like
// layouts go through the full-range BT.601 matrix of shell/rgba/ on a packed
// copy. Only samples whose unit changed are written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "shell/obs/obs_adapter.h"

enum ObsLayout : int32_t {
    kObsUnsupported = 0,
    kObsI420,   // Y, U, V planes; chroma halved both ways
    kObsNV12,   // Y plane; U and V interleaved, halved both ways
    kObsYVYU,   // packed 4:2:2: Y0 V Y1 U
    kObsYUY2,   // packed 4:2:2: Y0 U Y1 V
    kObsUYVY,   // packed 4:2:2: U Y0 V Y1
    kObsI422,   // Y, U, V planes; chroma halved across
    kObsI444,   // Y, U, V planes at full size
    kObsY800,   // luma only
    kObsRGBA,   // R G B A
    kObsBGRA,   // B G R A
    kObsBGRX,   // B G R x (x is not alpha)
    kObsBGR3,   // B G R
};

struct ObsFrameRef {
    int32_t layout = kObsUnsupported;
    uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    uint32_t linesize[4] = {0, 0, 0, 0};
    int32_t w = 0, h = 0;
};

// Channel 0 Y, 1 Cb, 2 Cr. False when the layout has no such channel (Y800's
// colour) or is not known.
bool ObsChannelSize(const ObsFrameRef& f, int32_t channel, int32_t* w, int32_t* h);
// The channel into plane (sized by ObsChannelSize); `rgba`: a w x h x 4
// buffer for RGBA-like layouts (null otherwise).
void ObsReadChannel(const ObsFrameRef& f, int32_t channel, const ObsPlane& plane, uint8_t* rgba);
// The changed units back into the frame; `rgba` as given to ObsReadChannel.
void ObsWriteChannel(const ObsFrameRef& f, int32_t channel, const ObsPlane& plane, uint8_t* rgba);
// RGBA-like layouts are read through a packed copy.
bool ObsNeedsRgba(int32_t layout);
const char* ObsLayoutName(int32_t layout);
