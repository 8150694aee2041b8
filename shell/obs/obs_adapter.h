// The OBS filter's one door into the core: every call into analysis/, the
// engine and the RGBA conversion goes through here, in the filter's own plain
// records, so the rest of shell/obs/ knows only planes of 16-bit units and
// OBS's frames.
//
// Units are the filter's: luma 16 per 8-bit level (0..4080), colour
// differences 16 per level around 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/method.h"

struct ObsPlane {
    int16_t* data = nullptr;
    int32_t w = 0, h = 0;
    ptrdiff_t stride = 0;  // entries between rows
};


// How a carrier is fitted on the frames: fields apart or not, whole frame or
// local windows (window px on a side).
struct ObsChoice {
    bool fields = false;
    bool local = false;
    int32_t window = 0;
};

// What a search found on one picture.
struct ObsFinding {
    bool ok = true;         // false: memory ran out (try again later)
    bool found = false;
    double h = 0.0, v = 0.0;  // frame frequency, steps of pi/65536 rad per pixel
    double confidence = 0.0;
    ObsChoice choice;       // the fit that leaves least on this picture
    double dbRemoved = 0.0; // what that fit took out of the carrier on it
};

// The strongest carrier of `plane` (channel 0 Y, 1 Cb, 2 Cr, for the
// detector's report) and the fit that leaves least there. The plane is the
// caller's copy: it is changed. Runs on any thread.
ObsFinding ObsSearch(const ObsPlane& plane, int32_t channel, RemovalMethod method);
// The fit at a known carrier (fields and fit chosen by what they leave on
// this picture, the frequency refined near h, v). The plane is changed.
ObsFinding ObsChooseAt(const ObsPlane& plane, double h, double v, RemovalMethod method);

// The carrier followed from frame to frame and removed in place.
struct ObsRemover;
ObsRemover* CreateObsRemover();  // null when memory ran out
void DestroyObsRemover(ObsRemover* r);
void ResetObsRemover(ObsRemover* r);

struct ObsRemoveResult {
    bool ok = true;        // false: memory ran out, the plane is unchanged
    bool removed = false;  // the plane changed
    double h = 0.0, v = 0.0;  // the frequency removed on this frame
    double amplitude = 0.0;   // whole-frame amplitude before removal (units)
};
// Frame `index` (frames in order are followed; a jump starts the following
// over) at the carrier h, v with the fit `choice`; follow: the frequency is
// re-found near the last on each frame; threshold: the whole-frame amplitude
// (units) that must be exceeded.
ObsRemoveResult ObsRemove(ObsRemover* r, int64_t index, const ObsPlane& plane, double h,
                          double v, const ObsChoice& choice, bool follow, double threshold);

// Packed RGBA rows (w * 4 bytes a row) as the channel's plane through the
// full-range BT.601 matrix, and only the change mapped back (alpha 0 pixels
// and alpha itself are never written).
void ObsRgbaToPlane(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel,
                    const ObsPlane& plane);
void ObsApplyRgbaChange(uint8_t* rgba, int32_t w, int32_t h, int32_t channel,
                        const ObsPlane& plane);

// The frequency of a period (px) and an angle (degrees, the direction in which
// the phase advances), and back.
void ObsFrequencyOf(double periodPx, double angleDeg, double* h, double* v);
double ObsPeriodPx(double h, double v);
double ObsAngleDeg(double h, double v);

// Buffers for planes: 16-byte aligned, rows padded for the kernels.
int32_t ObsPaddedWidth(int32_t w);
void* ObsAlloc(size_t bytes);
void ObsFree(void* p);

