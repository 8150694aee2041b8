// velmora-obs.so: the OBS module. Only OBS's records are known here: the
// settings and properties, the frame's format mapped onto obs_frame.h's
// layouts, the log. Everything else is obs_filter.h.
#include <obs-module.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "shell/obs/obs_filter.h"
#include "version.h"

// These macros define the entry points libobs looks for when it loads the library and the text
// lookup behind obs_module_text, so they belong at file scope, once per module.
OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("velmora-obs", "en-US")

namespace {

// OBS stores the settings under these keys in the user's scene collection, so renaming one makes
// saved values fall back to the default.
constexpr const char* kAuto = "auto";
constexpr const char* kChannel = "channel";
constexpr const char* kPeriod = "period";
constexpr const char* kAngle = "angle";
constexpr const char* kThreshold = "threshold";
constexpr const char* kMethod = "method";
constexpr const char* kFindNow = "find_now";
constexpr const char* kStatus = "status";

// What OBS hands back as `data` in the callbacks. It owns the filter, which stays null when it
// could not be created; the source belongs to OBS and is used for its name in the log.
struct Instance {
    obs_source_t* source = nullptr;
    ObsFilter* filter = nullptr;
    // -1 matches no ObsState, so the first search result is logged whichever way it turns out.
    int32_t loggedState = -1;
    // for the log at the end: frames seen and changed, time spent on them
    uint64_t frames = 0, changed = 0;
    double totalMs = 0.0, slowestMs = 0.0;
    bool noted = false;  // a format passed through was noted in the log
    enum video_format notedFormat = VIDEO_FORMAT_NONE;
};

// Stored settings may hold values the controls would not offer, so an unknown channel or method
// falls back to Y or automatic here, before the filter sees it.
ObsSettings SettingsOf(obs_data_t* d) {
    ObsSettings s;
    s.automatic = obs_data_get_bool(d, kAuto);
    s.channel = static_cast<int32_t>(obs_data_get_int(d, kChannel));
    if (s.channel < 0 || s.channel > 2) s.channel = 0;
    s.periodPx = obs_data_get_double(d, kPeriod);
    // Written as a negation so that NaN also ends up as 0, which means no carrier set by hand. A
    // period of 1.5 becomes 0 as well, while 2.0 is kept.
    if (!(s.periodPx >= 2.0)) s.periodPx = 0.0;
    s.angleDeg = obs_data_get_double(d, kAngle);
    s.threshold = static_cast<int32_t>(obs_data_get_int(d, kThreshold));
    s.method = static_cast<int32_t>(obs_data_get_int(d, kMethod));
    if (s.method < kObsMethodAuto || s.method > kObsMethodLocal) s.method = kObsMethodAuto;
    return s;
}

// Formats with a separate alpha plane share the layout of their opaque form: the channel code uses
// planes 0 to 2, so alpha stays as it came.
int32_t LayoutOf(enum video_format f) {
    switch (f) {
        case VIDEO_FORMAT_I420:
        case VIDEO_FORMAT_I40A: return kObsI420;
        case VIDEO_FORMAT_NV12: return kObsNV12;
        case VIDEO_FORMAT_YVYU: return kObsYVYU;
        case VIDEO_FORMAT_YUY2: return kObsYUY2;
        case VIDEO_FORMAT_UYVY: return kObsUYVY;
        case VIDEO_FORMAT_I422:
        case VIDEO_FORMAT_I42A: return kObsI422;
        case VIDEO_FORMAT_I444:
        case VIDEO_FORMAT_YUVA: return kObsI444;
        case VIDEO_FORMAT_Y800: return kObsY800;
        case VIDEO_FORMAT_RGBA: return kObsRGBA;
        case VIDEO_FORMAT_BGRA: return kObsBGRA;
        case VIDEO_FORMAT_BGRX: return kObsBGRX;
        case VIDEO_FORMAT_BGR3: return kObsBGR3;
        default: return kObsUnsupported;
    }
}

const char* FormatName(enum video_format f) {
    const char* n = get_video_format_name(f);
    return n != nullptr ? n : "?";
}

// The localised texts serve as format strings, so each translation must keep the same conversions
// in the same order: Status.Carrier takes a string, three doubles and a string, Status.FitLocal a
// string and an int.
std::string StatusText(const ObsStatusInfo& st) {
    char line[320];
    switch (st.state) {
        case kObsSearching: return obs_module_text("Status.Searching");
        case kObsNone: return obs_module_text("Status.None");
        case kObsFound:
        case kObsSet: {
            char fit[96];
            if (st.measured) {
                if (st.choice.local)
                    std::snprintf(fit, sizeof fit, obs_module_text("Status.FitLocal"),
                                  st.choice.fields ? obs_module_text("Status.Fields")
                                                   : obs_module_text("Status.Frame"),
                                  static_cast<int>(st.choice.window));
                else
                    std::snprintf(fit, sizeof fit, obs_module_text("Status.FitWhole"),
                                  st.choice.fields ? obs_module_text("Status.Fields")
                                                   : obs_module_text("Status.Frame"));
            } else {
                // Until the worker has measured, the fit is an empty string, so the carrier line
                // below can always take the same arguments.
                fit[0] = '\0';
            }
            // The amplitude is shown in levels, not units: 40 units print as 2.5.
            std::snprintf(line, sizeof line, obs_module_text("Status.Carrier"),
                          st.state == kObsSet ? obs_module_text("Status.Set") : obs_module_text("Status.Found"),
                          st.periodPx, st.angleDeg, st.amplitude / 16.0, fit);
            // Copied out first because `line` is reused for the decibel text, which would
            // otherwise overwrite the carrier.
            std::string s = line;
            if (st.measured) {
                std::snprintf(line, sizeof line, obs_module_text("Status.Removed"), st.dbRemoved);
                s += line;
            }
            if (!st.removing) s += obs_module_text("Status.BelowThreshold");
            return s;
        }
        default:
            break;
    }
    // Reached only from the idle state: a layout passed through is named here, while a search
    // result or a carrier set by hand takes precedence above.
    if (st.unsupported != nullptr) {
        std::snprintf(line, sizeof line, obs_module_text("Status.Unsupported"), st.unsupported);
        return line;
    }
    return obs_module_text("Status.Idle");
}

const char* GetName(void*) { return obs_module_text("Velmora"); }

void* Create(obs_data_t* settings, obs_source_t* source) {
    Instance* in = new (std::nothrow) Instance();
    if (in == nullptr) return nullptr;
    in->source = source;
    in->filter = CreateObsFilter(SettingsOf(settings));
    // The instance is returned even without a filter, so the source still exists in OBS;
    // FilterVideo then hands each frame back untouched.
    if (in->filter == nullptr) {
        blog(LOG_WARNING, "[velmora] out of memory: the filter passes frames through");
    }
    return in;
}

void Destroy(void* data) {
    Instance* in = static_cast<Instance*>(data);
    if (in == nullptr) return;
    // Also guards the average below against division by zero when no frame ever arrived.
    if (in->frames > 0) {
        blog(LOG_INFO,
             "[velmora] '%s': %llu frames, %llu changed; per frame %.3f ms on average, %.3f ms at most",
             obs_source_get_name(in->source), static_cast<unsigned long long>(in->frames),
             static_cast<unsigned long long>(in->changed), in->totalMs / static_cast<double>(in->frames),
             in->slowestMs);
    }
    DestroyObsFilter(in->filter);
    delete in;
}

void Update(void* data, obs_data_t* settings) {
    Instance* in = static_cast<Instance*>(data);
    // The full set of settings is passed on at each update; SetObsSettings decides whether the
    // change starts the search over, so a new threshold alone need not.
    if (in != nullptr) SetObsSettings(in->filter, SettingsOf(settings));
}

void GetDefaults(obs_data_t* d) {
    // Defaults come from the initialisers in ObsSettings, so a change there reaches the properties
    // too.
    const ObsSettings s;
    obs_data_set_default_bool(d, kAuto, s.automatic);
    obs_data_set_default_int(d, kChannel, s.channel);
    obs_data_set_default_double(d, kPeriod, 0.0);
    obs_data_set_default_double(d, kAngle, 0.0);
    obs_data_set_default_int(d, kThreshold, s.threshold);
    obs_data_set_default_int(d, kMethod, s.method);
}

// The request is only picked up with the next frame, so ObsStatus could still report the old
// result here; the text is set by hand for that reason. Returning true asks OBS to refresh the
// panel.
bool FindNowClicked(obs_properties_t* props, obs_property_t*, void* data) {
    Instance* in = static_cast<Instance*>(data);
    if (in == nullptr) return false;
    ObsFindNow(in->filter);
    obs_property_t* status = obs_properties_get(props, kStatus);
    if (status != nullptr) obs_property_set_description(status, obs_module_text("Status.Searching"));
    return true;
}

// OBS may ask for properties without an instance, so `in` can be null. The status text is a
// snapshot taken when the panel is built and does not follow later frames.
obs_properties_t* GetProperties(void* data) {
    Instance* in = static_cast<Instance*>(data);
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_bool(props, kAuto, obs_module_text("Auto"));
    obs_property_t* ch = obs_properties_add_list(props, kChannel, obs_module_text("Channel"),
                                                 OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    obs_property_list_add_int(ch, obs_module_text("Channel.Y"), 0);
    obs_property_list_add_int(ch, obs_module_text("Channel.Cb"), 1);
    obs_property_list_add_int(ch, obs_module_text("Channel.Cr"), 2);
    // 0 means none. The range starts there rather than at 2 so the user can clear the value;
    // SettingsOf treats anything below 2 as 0.
    obs_property_t* period =
        obs_properties_add_float(props, kPeriod, obs_module_text("Period"), 0.0, 1000.0, 0.01);
    obs_property_float_set_suffix(period, " px");
    obs_property_set_long_description(period, obs_module_text("Period.Help"));
    obs_property_t* angle =
        obs_properties_add_float(props, kAngle, obs_module_text("Angle"), -90.0, 90.0, 0.1);
    obs_property_float_set_suffix(angle, "\xC2\xB0");
    // In units of a sixteenth of a level: the top, 256, is 16 levels, and the default of 4 is a
    // quarter of one.
    obs_property_t* th =
        obs_properties_add_int_slider(props, kThreshold, obs_module_text("Threshold"), 0, 256, 1);
    obs_property_set_long_description(th, obs_module_text("Threshold.Help"));
    obs_property_t* m = obs_properties_add_list(props, kMethod, obs_module_text("Method"),
                                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    obs_property_list_add_int(m, obs_module_text("Method.Auto"), kObsMethodAuto);
    obs_property_list_add_int(m, obs_module_text("Method.Whole"), kObsMethodWhole);
    obs_property_list_add_int(m, obs_module_text("Method.Local"), kObsMethodLocal);
    obs_properties_add_button2(props, kFindNow, obs_module_text("FindNow"), FindNowClicked, in);
    const std::string status =
        in != nullptr && in->filter != nullptr ? StatusText(ObsStatus(in->filter)) : obs_module_text("Status.Idle");
    obs_property_t* info = obs_properties_add_text(props, kStatus, status.c_str(), OBS_TEXT_INFO);
    obs_property_text_set_info_word_wrap(info, true);
    return props;
}

// Edits the frame in place and returns the same pointer, so ownership does not change. Each early
// exit returns it too, because a null return would tell OBS that there is no frame to show.
obs_source_frame* FilterVideo(void* data, obs_source_frame* frame) {
    Instance* in = static_cast<Instance*>(data);
    if (in == nullptr || in->filter == nullptr || frame == nullptr) return frame;
    ObsFrameRef f;
    f.layout = LayoutOf(frame->format);
    // Only pointers and row lengths are copied, so what the filter writes through `f` lands in
    // OBS's own frame.
    for (int k = 0; k < 4; ++k) {
        f.data[k] = frame->data[k];
        f.linesize[k] = frame->linesize[k];
    }
    f.w = static_cast<int32_t>(frame->width);
    f.h = static_cast<int32_t>(frame->height);
    // A steady clock, so that a change of the system time cannot distort the average or the
    // maximum.
    const auto start = std::chrono::steady_clock::now();
    ObsFilterFrame(in->filter, f, frame->timestamp);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Read right after the call, since it describes the last frame only and the counters below
    // rely on it.
    const ObsLast last = ObsLastFrame(in->filter);
    ++in->frames;
    if (last.removed) ++in->changed;
    in->totalMs += ms;
    if (ms > in->slowestMs) in->slowestMs = ms;
    // Noted once per run of a format, not per frame: a thousand frames of one format give one
    // line, and a switch to another that is passed through gives a second. Running out of memory
    // is left out, as the format is not the cause.
    if (last.passed && !last.failed && (!in->noted || in->notedFormat != frame->format)) {
        in->noted = true;
        in->notedFormat = frame->format;
        blog(LOG_INFO, "[velmora] '%s': frames of %ux%u %s are passed through unchanged",
             obs_source_get_name(in->source), frame->width, frame->height, FormatName(frame->format));
    }
    const ObsStatusInfo st = ObsStatus(in->filter);
    // Only found and none are remembered, so going from found through searching back to found logs
    // nothing new, while found, none, found gives three lines.
    if (st.state != in->loggedState && (st.state == kObsFound || st.state == kObsNone)) {
        // The counter has already been raised for this frame, so one is taken off to number frames
        // from 0.
        blog(LOG_INFO, "[velmora] '%s': frame %llu: %s", obs_source_get_name(in->source),
             static_cast<unsigned long long>(in->frames - 1), StatusText(st).c_str());
        in->loggedState = st.state;
    }
    return frame;
}

}  // namespace

bool obs_module_load(void) {
    // Zeroed first, so callbacks not set below stay null, which libobs takes as not provided. A
    // local is enough because registering copies the record.
    obs_source_info info = {};
    // Scene collections refer to the filter by this id; changing it would cut existing ones off
    // from their filter.
    info.id = "velmora_beat_noise_filter";
    info.type = OBS_SOURCE_TYPE_FILTER;
    // Asynchronous video makes OBS call filter_video with frames in main memory, before they are
    // uploaded as textures; the in-place editing depends on that.
    info.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    info.get_name = GetName;
    info.create = Create;
    info.destroy = Destroy;
    info.update = Update;
    info.get_defaults = GetDefaults;
    info.get_properties = GetProperties;
    info.filter_video = FilterVideo;
    obs_register_source(&info);
    blog(LOG_INFO, "[velmora] velmora-obs %s loaded", VELMORA_VERSION);
    return true;
}

MODULE_EXPORT const char* obs_module_name(void) { return "velmora-obs"; }
MODULE_EXPORT const char* obs_module_description(void) {
    return obs_module_text("Description");
}
