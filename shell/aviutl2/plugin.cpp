// The Win32 side of velmora.auf2: exports, per-instance state, the video
// procedure, the 自動検出 button and the log.
//
// Locks: one for the list of instances, one per instance. Neither is held
// while the host is called back (get_image_data, set_image_data, the edit
// section, the logger), so a host that calls in again from inside cannot
// deadlock on them.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "analysis/kernel_context.h"
#include "common/alloc.h"
#include "shell/aviutl2/abi.h"
#include "shell/aviutl2/detection.h"
#include "shell/aviutl2/items.h"
#include "shell/rgba/rgba_filter.h"

using aviutl2::EDIT_SECTION;
using aviutl2::FILTER_PROC_VIDEO;
using aviutl2::LOG_HANDLE;
using aviutl2::OBJECT_INFO;
using aviutl2::PIXEL_RGBA;

namespace {

// The lowest host whose interface this plug-in relies on: FLAG_USERDATA with
// func_create/func_destroy (2.1.2) for state created and freed with each
// instance, and OBJECT_INFO.effect_layer (2.1.3) to tie a button press to the
// instance that rendered the focused object.
constexpr uint32_t kRequiredVersion = aviutl2::kVersion2_1_3;

// The last input of an instance is kept for the button up to this many pixels
// (4096 x 4096); a larger picture keeps its centred 4096 x 4096 part.
constexpr int32_t kKeptSide = 4096;

LOG_HANDLE* gLog = nullptr;
uint32_t gHostVersion = 0;

struct Buffer {
    uint8_t* data = nullptr;
    size_t capacity = 0;
};

bool Grow(Buffer& b, size_t bytes) {
    if (b.capacity >= bytes && b.data != nullptr) return true;
    std::free(b.data);
    b.data = static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
    b.capacity = b.data != nullptr ? bytes : 0;
    return b.data != nullptr;
}

void Drop(Buffer& b) {
    std::free(b.data);
    b.data = nullptr;
    b.capacity = 0;
}

// An instance runs on the kernel tables it is made with (the process-wide ones).
struct Instance {
    explicit Instance(const KernelContext& kernels) : work(kernels) {}
    int64_t effectId = 0;
    Instance* next = nullptr;  // in the list of instances
    SRWLOCK lock = SRWLOCK_INIT;
    // Below: guarded by lock.
    RgbaWork work;
    Buffer pixels;  // lent to one call at a time for the host's copy of the image
    Buffer last;    // the last input picture (or its centred part)
    int32_t lastW = 0, lastH = 0;
    bool placed = false;  // layer / frameStart known
    int32_t layer = 0, frameStart = 0;
    bool logged = false;  // the readout of `loggedSettings` was logged
    RgbaSettings loggedSettings{};
};

SRWLOCK gInstancesLock = SRWLOCK_INIT;
Instance* gInstances = nullptr;  // guarded by gInstancesLock

// --- log ----------------------------------------------------------------------

enum class Level { kInfo, kWarn, kError };

void Log(Level level, const char* utf8) {
    LOG_HANDLE* log = gLog;
    if (log == nullptr) return;
    wchar_t text[1024];
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text, 1023);
    if (n <= 0) return;
    text[1023] = L'\0';
    switch (level) {
        case Level::kInfo:
            log->info(log, text);
            break;
        case Level::kWarn:
            log->warn(log, text);
            break;
        default:
            log->error(log, text);
            break;
    }
}

// --- instances --------------------------------------------------------------

Instance* NewInstance(int64_t effectId) {
    Instance* in = new (std::nothrow) Instance(DefaultKernelContext());
    if (in == nullptr) return nullptr;
    in->effectId = effectId;
    AcquireSRWLockExclusive(&gInstancesLock);
    in->next = gInstances;
    gInstances = in;
    ReleaseSRWLockExclusive(&gInstancesLock);
    return in;
}

void Unlink(Instance* in) {
    AcquireSRWLockExclusive(&gInstancesLock);
    for (Instance** p = &gInstances; *p != nullptr; p = &(*p)->next) {
        if (*p == in) {
            *p = in->next;
            break;
        }
    }
    ReleaseSRWLockExclusive(&gInstancesLock);
}

void Free(Instance* in) {
    ReleaseRgbaWork(in->work);
    Drop(in->pixels);
    Drop(in->last);
    delete in;
}

// The instance of a call: the host's userdata, or (a host that gives none)
// the one registered under the effect id, made on first use.
Instance* InstanceFor(const FILTER_PROC_VIDEO* video, int64_t effectId) {
    if (video->userdata != nullptr) return static_cast<Instance*>(video->userdata);
    AcquireSRWLockShared(&gInstancesLock);
    Instance* found = nullptr;
    for (Instance* in = gInstances; in != nullptr; in = in->next) {
        if (in->effectId == effectId) {
            found = in;
            break;
        }
    }
    ReleaseSRWLockShared(&gInstancesLock);
    return found != nullptr ? found : NewInstance(effectId);
}

// Keeps the input for the button (a centred part of a very large picture).
void KeepLast(Instance& in, const uint8_t* rgba, int32_t w, int32_t h) {
    const int32_t kw = w < kKeptSide ? w : kKeptSide, kh = h < kKeptSide ? h : kKeptSide;
    const int32_t x0 = (w - kw) / 2, y0 = (h - kh) / 2;
    if (!Grow(in.last, static_cast<size_t>(kw) * static_cast<size_t>(kh) * 4)) {
        in.lastW = in.lastH = 0;
        return;
    }
    for (int32_t y = 0; y < kh; ++y) {
        std::memcpy(in.last.data + static_cast<size_t>(y) * kw * 4,
                    rgba + (static_cast<size_t>(y0 + y) * w + x0) * 4, static_cast<size_t>(kw) * 4);
    }
    in.lastW = kw;
    in.lastH = kh;
}

bool SameReadoutSettings(const RgbaSettings& a, const RgbaSettings& b) {
    return std::memcmp(&a.filter, &b.filter, sizeof(FilterSettings)) == 0 && a.method == b.method &&
           a.autoTrack == b.autoTrack;
}

}  // namespace

// --- host callbacks -------------------------------------------------------

void* CreateInstance(int64_t effectId) { return NewInstance(effectId); }

void DestroyInstance(int64_t, void* userdata) {
    Instance* in = static_cast<Instance*>(userdata);
    if (in == nullptr) return;
    Unlink(in);
    Free(in);
}

bool ProcessVideo(FILTER_PROC_VIDEO* video) {
    // Settings first: the host rewrites the item records for every call.
    const RgbaSettings settings = ReadItemSettings();
    const OBJECT_INFO* object = video->object;
    const int32_t w = object->width, h = object->height;
    if (w <= 0 || h <= 0) return true;
    Instance* in = InstanceFor(video, object->effect_id);
    if (in == nullptr) {
        Log(Level::kError, "velmora: out of memory for the instance state; picture left unchanged");
        return true;
    }
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * sizeof(PIXEL_RGBA);

    // Borrow the instance's pixel buffer (a second call of the same instance
    // running meanwhile makes its own).
    Buffer px;
    AcquireSRWLockExclusive(&in->lock);
    px = in->pixels;
    in->pixels = Buffer{};
    ReleaseSRWLockExclusive(&in->lock);
    if (!Grow(px, bytes)) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "velmora: out of memory for a %dx%d picture; picture left unchanged", w, h);
        Log(Level::kError, msg);
        return true;
    }
    video->get_image_data(reinterpret_cast<PIXEL_RGBA*>(px.data));

    AcquireSRWLockExclusive(&in->lock);
    KeepLast(*in, px.data, w, h);
    in->placed = true;
    in->layer = gHostVersion >= aviutl2::kVersion2_1_3 ? object->effect_layer : object->layer;
    in->frameStart = object->frame_s;
    // The log gets one line per change of the settings, with what the chosen
    // fit left measured for it.
    const bool settingsChanged = !in->logged || !SameReadoutSettings(in->loggedSettings, settings);
    const RgbaOutcome out =
        FilterRgba(in->work, settings, px.data, w, h, object->frame, settingsChanged);
    const bool logReadout = out.status == kRgbaDone && out.measured != 0 && settingsChanged;
    if (logReadout) {
        in->logged = true;
        in->loggedSettings = settings;
    }
    ReleaseSRWLockExclusive(&in->lock);

    if (out.status == kRgbaDone) {
        video->set_image_data(reinterpret_cast<const PIXEL_RGBA*>(px.data), w, h);
        if (logReadout) {
            char fit[96];
            DescribeMethod(settings.method, out, fit, sizeof fit);
            char msg[240];
            std::snprintf(msg, sizeof msg, "velmora: amplitude %.1f at hFreq %d, vFreq %d (%s)%s",
                          out.amplitude, out.hFreq, out.vFreq, fit,
                          out.removed != 0 ? ", removed" : "");
            Log(Level::kInfo, msg);
        }
    } else {
        char msg[160];
        std::snprintf(msg, sizeof msg, "velmora: %s for a %dx%d picture; picture left unchanged",
                      out.status == kRgbaOutOfMemory ? "out of memory" : "unusable frame", w, h);
        Log(Level::kError, msg);
    }

    AcquireSRWLockExclusive(&in->lock);
    if (in->pixels.data == nullptr) {
        in->pixels = px;
    } else {
        Drop(px);
    }
    ReleaseSRWLockExclusive(&in->lock);
    return true;
}

namespace {

// Where the button writes: the object and the effect's name as the host wants
// it (with ":n" for a copy named by the host).
struct Target {
    EDIT_SECTION* edit;
    aviutl2::OBJECT_HANDLE object;
    const wchar_t* effect;
};

// Writes a whole number into one of our track items.
bool SetTrack(const Target& t, const wchar_t* item, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return t.edit->set_object_item_value(t.object, t.effect, item, text);
}

void Report(const Target& t, Level level, const char* text) {
    Log(level, text);
    t.edit->set_object_item_value(t.object, t.effect, kItemResult, text);
}

// The last picture of the instance `match` accepts, copied out under its lock.
template <typename Match>
bool CopyLast(Match match, Buffer* copy, int32_t* w, int32_t* h) {
    bool found = false, ok = true;
    AcquireSRWLockShared(&gInstancesLock);
    for (Instance* in = gInstances; in != nullptr && !found; in = in->next) {
        AcquireSRWLockExclusive(&in->lock);
        if (match(*in) && in->lastW > 0) {
            found = true;
            *w = in->lastW;
            *h = in->lastH;
            const size_t bytes = static_cast<size_t>(*w) * static_cast<size_t>(*h) * 4;
            ok = Grow(*copy, bytes);
            if (ok) std::memcpy(copy->data, in->last.data, bytes);
        }
        ReleaseSRWLockExclusive(&in->lock);
    }
    ReleaseSRWLockShared(&gInstancesLock);
    return ok;
}

// Searches the picture and writes the sliders; reports either way.
void SearchAndWrite(const Target& t, Buffer& copy, int32_t w, int32_t h, bool copied) {
    // The values the host wrote for the instance whose button was pressed.
    const RgbaSettings settings = ReadItemSettings();
    if (!copied) {
        Drop(copy);
        Report(t, Level::kError, "velmora: out of memory for the search; nothing changed");
        return;
    }
    if (copy.data == nullptr) {
        Report(t, Level::kWarn,
               "velmora: no picture of this object yet: show one of its frames, then press again");
        return;
    }
    bool ok = false;
    const ButtonFinding f = FindStrongestCarrier(copy.data, w, h, settings.filter.channel,
                                                 DefaultKernelContext(), &ok);
    Drop(copy);
    if (!ok) {
        Report(t, Level::kError, "velmora: out of memory for the search; nothing changed");
        return;
    }
    char text[160];
    DescribeFinding(f, text, sizeof text);
    if (f.found) {
        const bool written =
            SetTrack(t, kItemHCoarse, f.hCoarse) && SetTrack(t, kItemHFine, f.hFine) &&
            SetTrack(t, kItemVCoarse, f.vCoarse) && SetTrack(t, kItemVFine, f.vFine);
        if (!written) {
            Report(t, Level::kError, "velmora: the host refused the slider values");
            return;
        }
    }
    Report(t, Level::kInfo, text);
}

}  // namespace

// Hosts before v2.1.10: the focus object, and the instance that rendered it
// last (same layer and start frame); refused when the effect sits twice on it.
void DetectButton(EDIT_SECTION* edit) {
    if (edit == nullptr) return;
    aviutl2::OBJECT_HANDLE object = edit->get_focus_object();
    if (object == nullptr) {
        Log(Level::kWarn, "velmora: no object is selected");
        return;
    }
    const int32_t copies = edit->count_object_effect(object, kEffectName);
    if (copies > 1) {
        char msg[200];
        std::snprintf(msg, sizeof msg,
                      "velmora: the effect sits %d times on this object and the host does not say "
                      "which copy's button was pressed; nothing was changed",
                      copies);
        Log(Level::kWarn, msg);
        return;
    }
    const aviutl2::OBJECT_LAYER_FRAME where = edit->get_object_layer_frame(object);
    Buffer copy;
    int32_t w = 0, h = 0;
    const bool copied = CopyLast(
        [&](const Instance& in) {
            return in.placed && in.layer == where.layer && in.frameStart == where.start;
        },
        &copy, &w, &h);
    SearchAndWrite(Target{edit, object, kEffectName}, copy, w, h, copied);
}

// v2.1.10 on: the host names the object and the effect copy; its effect id is
// the one the video procedure saw.
void DetectButton2(EDIT_SECTION* edit, aviutl2::OBJECT_HANDLE object, const wchar_t* effect,
                   const wchar_t*) {
    if (edit == nullptr || object == nullptr || effect == nullptr) return;
    const aviutl2::EFFECT_HANDLE fx = edit->find_effect(object, effect);
    const int64_t id = fx != nullptr ? edit->get_effect_id(fx) : 0;
    Buffer copy;
    int32_t w = 0, h = 0;
    const bool copied =
        CopyLast([&](const Instance& in) { return id != 0 && in.effectId == id; }, &copy, &w, &h);
    SearchAndWrite(Target{edit, object, effect}, copy, w, h, copied);
}

extern "C" {

__declspec(dllexport) void InitializeLogger(LOG_HANDLE* logger) { gLog = logger; }

__declspec(dllexport) uint32_t RequiredVersion() { return kRequiredVersion; }

__declspec(dllexport) bool InitializePlugin(uint32_t hostVersion) {
    gHostVersion = hostVersion;
    if (hostVersion < kRequiredVersion) return false;
    UseButtonCallback2(hostVersion >= aviutl2::kVersion2_1_10);
    // The kernel tables are filled here, before any render thread runs.
    (void)DefaultKernelContext();
    return true;
}

__declspec(dllexport) void UninitializePlugin() {
    // Instances the host did not destroy (or made without userdata) go now.
    AcquireSRWLockExclusive(&gInstancesLock);
    Instance* list = gInstances;
    gInstances = nullptr;
    ReleaseSRWLockExclusive(&gInstancesLock);
    while (list != nullptr) {
        Instance* next = list->next;
        Free(list);
        list = next;
    }
    gLog = nullptr;
}

__declspec(dllexport) aviutl2::FILTER_PLUGIN_TABLE* GetFilterPluginTable() { return PluginTable(); }

}  // extern "C"
