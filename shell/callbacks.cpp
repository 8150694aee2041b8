/*
 * Runs the frame filter on the host's buffers and shows the measured amplitude in the window
 * title; gEngine carries state from frame to frame until ReleaseBuffers.
 */
#include "shell/callbacks.h"

#include "analysis/kernel_context.h"
#include "filter/filter_frame.h"
#include "shell/descriptor.h"
#include "shell/title.h"

EngineState gEngine;

aviutl::BOOL AVIUTL_CDECL ProcessFrame(aviutl::FILTER* fp, aviutl::FILTER_PROC_INFO* fpip) {
    const int32_t* t = fp->track;
    const int32_t* c = fp->check;
    // Filled by position: eight tracks, then four checks, so the descriptor's item order must
    // match the fields of FilterSettings.
    const FilterSettings s{t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], c[0], c[1], c[2], c[3]};
    const FrameView f{fpip->ycp_edit, fpip->ycp_temp, fpip->w, fpip->h, fpip->max_w};
    // The module is one filter in one process: the process-wide tables.
    const FrameOutcome out = FilterFrame(DefaultKernelContext().filter, gEngine, s, f);
    if (out.reportTitle == 0) return out.result;
    // While saving, the title stays untouched.
    if (fp->exfunc->is_saving(fpip->editp) != 0) return 1;
    char title[kTitleSize];
    FormatTitle(title, gDisplayName, AmplitudeFromSquared(out.squaredAmplitude));
    HostSetWindowText(fp->hwnd, title);
    return 1;
}

aviutl::BOOL AVIUTL_CDECL ReleaseBuffers(aviutl::FILTER*) {
    ReleaseWorkBuffers(gEngine);
    return 1;
}
