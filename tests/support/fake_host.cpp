/*
 * Plays the host around ProcessFrame: the constructor points the filter record at this object's
 * own arrays and window, SetGeometry supplies the frame buffers, SetSettings copies the sliders,
 * and Run hands both records to the plug-in.
 */
#include "support/fake_host.h"

#include "shell/callbacks.h"

int FakeHost::saving = 0;

namespace {
aviutl::BOOL IsSaving(void*) { return FakeHost::saving; }
}  // namespace

void HostSetWindowText(aviutl::HWND hwnd, const char* text) {
    auto* w = static_cast<FakeWindow*>(hwnd);
    w->title = text;
    ++w->titleWrites;
}

FakeHost::FakeHost() {
    exfunc.is_saving = IsSaving;
    filter.track = track;
    filter.check = check;
    filter.exfunc = &exfunc;
    filter.hwnd = &window;
}

void FakeHost::SetGeometry(int32_t w, int32_t h, int32_t maxW, int32_t maxH) {
    edit.assign(static_cast<size_t>(maxW) * maxH, PixelYC{0, 0, 0});
    temp.assign(static_cast<size_t>(maxW) * maxH, PixelYC{0x5A5A, 0x5A5A, 0x5A5A});
    info.ycp_edit = edit.data();
    info.ycp_temp = temp.data();
    info.w = w;
    info.h = h;
    info.max_w = maxW;
    info.max_h = maxH;
}

void FakeHost::SetSettings(const FilterSettings& s) {
    // Reads the settings as twelve consecutive int32 fields starting at channel: eight for track,
    // then four for check.
    const int32_t* v = &s.channel;
    for (int i = 0; i < 8; ++i) track[i] = v[i];
    for (int i = 0; i < 4; ++i) check[i] = v[8 + i];
}

int FakeHost::Run() { return ProcessFrame(&filter, &info); }
