// The three views as pictures: the plug-in's period and spectrum views (run
// through FilterFrame) and the removed view, which shows what the removal
// subtracted, amplified around mid-gray.
#pragma once
#include "cli/media/picture.h"
#include "cli/processor.h"
#include "cli/settings.h"

enum class ViewKind { kPeriod, kSpectrum, kRemoved };

struct ViewRenderer {
    ViewKind kind;
    CarrierSpec carrier;    // carrier 0 of the worker's plan
    ViewSettings settings;  // showPeriod / showFrequency already set for the kind
    FrameWorker* worker;
    double gain;  // removed view; 0: fixed by the first frame (1800 / peak)
    bool quiet;

    // One picture at the resolution of the carrier's channel.
    YcImage Render(PictureAccess& picture);
};
