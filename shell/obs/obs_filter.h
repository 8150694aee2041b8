// The OBS filter's portable part: one instance's settings, its worker thread
// for the searches, and one frame through it in place. plugin.cpp maps OBS's
// records onto these; the tests and the benchmark drive the same code.
//
// Per frame, on the thread that delivers it:
// - the chosen channel is read into a plane of units;
// - while no carrier is known (automatic on, nothing set by hand), a copy of
//   the plane goes to the worker when it is idle (the first frame, then every
//   kObsRetryFrames frames while none is found, and at "find now"); the frame
//   itself goes on unchanged;
// - once the worker has found one (or one is set by hand), it is followed and
//   removed on every frame; every kObsRechooseFrames frames the worker
//   chooses the fit again on a copy and measures what it takes out (the
//   status line).
// No frame waits for the worker. A frame the filter cannot process (memory,
// a layout it does not know) goes out as it came.
#pragma once
#include <cstdint>

#include "shell/obs/obs_frame.h"

constexpr int64_t kObsRetryFrames = 50;
constexpr int64_t kObsRechooseFrames = 250;
// Frames larger than this either way are passed through (4K and DCI 4K fit).
constexpr int32_t kObsMaxSide = 4096;

enum ObsMethod : int32_t { kObsMethodAuto = 0, kObsMethodWhole = 1, kObsMethodLocal = 2 };

struct ObsSettings {
    bool automatic = true;  // find the carrier and follow it
    int32_t channel = 0;    // 0 Y, 1 Cb, 2 Cr
    double periodPx = 0.0;  // by hand: 0 none (automatic searches)
    double angleDeg = 0.0;
    int32_t threshold = 4;  // units (16 are one level of luma)
    int32_t method = kObsMethodAuto;
};

// What the filter did with the last frame (tests, the status line).
struct ObsLast {
    bool passed = false;   // went out as it came (unknown layout, memory, size)
    bool failed = false;   // memory ran out
    bool known = false;
    bool removed = false;
    bool posted = false;   // a copy went to the worker
    double h = 0.0, v = 0.0, amplitude = 0.0;
    int64_t frame = 0;
};

struct ObsFilter;
// Null when memory (or a thread) could not be had.
ObsFilter* CreateObsFilter(const ObsSettings& s);
void DestroyObsFilter(ObsFilter* f);
// Any thread. A change of channel, carrier or method starts over.
void SetObsSettings(ObsFilter* f, const ObsSettings& s);
// Any thread: the next frame goes to the worker for a new search.
void ObsFindNow(ObsFilter* f);
// One frame in place; `timestampNs` orders the frames (a step back or a gap
// of over a second starts the following over). Never throws.
void ObsFilterFrame(ObsFilter* f, const ObsFrameRef& frame, uint64_t timestampNs);
ObsLast ObsLastFrame(const ObsFilter* f);
// What was found and how much is removed, for the status line (any thread).
enum ObsState : int32_t {
    kObsIdle = 0,       // no frame yet, or automatic off with nothing set
    kObsSearching = 1,  // the worker is searching
    kObsNone = 2,       // the last search found no carrier
    kObsFound = 3,      // found and followed
    kObsSet = 4,        // set by hand
};
struct ObsStatusInfo {
    int32_t state = kObsIdle;
    double periodPx = 0.0, angleDeg = 0.0;  // in the plane's own pixels
    ObsChoice choice;
    bool measured = false;  // dbRemoved holds the worker's last measure
    double dbRemoved = 0.0;
    double amplitude = 0.0;  // last frame's, units
    bool removing = false;   // the last frame was changed
    const char* unsupported = nullptr;  // the layout passed through, if any
};
ObsStatusInfo ObsStatus(const ObsFilter* f);
// Blocks until the worker is idle (tests only).
void ObsWaitIdle(ObsFilter* f);
