// A stand-in for the few libobs functions velmora-obs.so calls, built as a
// library whose soname is libobs.so.0: loaded first (RTLD_GLOBAL), it is the
// libobs the module finds. Settings are a plain map with defaults, properties
// are a list of names, the log is kept as text; fake_obs_* give the test what
// the module registered and said.
#include <obs-module.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Every setting is stored as a double whatever its type, so one lookup serves the bool, int and
// double getters. Defaults sit in their own map, so registering a default after a value has been
// set leaves that value in force.
struct obs_data {
    std::map<std::string, double> values, defaults;
};
struct obs_property {
    std::string name, description;
    int type;
};
// Owns its properties. They are held by pointer so that a handle already returned to the module
// stays valid when the vector grows.
struct obs_properties {
    std::vector<obs_property*> list;
    ~obs_properties() {
        for (obs_property* p : list) delete p;
    }
};

namespace {
// Guards gLog alone, as blog may be called from several threads.
std::mutex gLogMutex;
std::string gLog;
obs_source_info gInfo;
bool gRegistered = false;

double Get(obs_data_t* d, const char* name) {
    auto v = d->values.find(name);
    if (v != d->values.end()) return v->second;
    auto f = d->defaults.find(name);
    return f != d->defaults.end() ? f->second : 0.0;
}

// A null description becomes "", since a std::string must not be built from a null pointer. The
// result belongs to props.
obs_property_t* Add(obs_properties_t* props, const char* name, const char* desc, int type) {
    obs_property_t* p = new obs_property{name, desc != nullptr ? desc : "", type};
    props->list.push_back(p);
    return p;
}
}  // namespace

extern "C" {

// The level is dropped. A message longer than 1023 characters is cut, and formatting is done
// before the lock is taken.
void blog(int, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog += line;
    gLog += '\n';
}

// Copies no more than both sides hold: a caller whose struct is shorter than gInfo leaves the
// remaining fields zero from the reset above the copy. A second registration replaces the first.
void obs_register_source_s(const struct obs_source_info* info, size_t size) {
    gInfo = obs_source_info{};
    std::memcpy(&gInfo, info, size < sizeof gInfo ? size : sizeof gInfo);
    gRegistered = true;
}

// A source here is just a C string cast to the handle type, which is how the test passes a
// filter's name to create.
const char* obs_source_get_name(const obs_source_t* source) {
    return source != nullptr ? reinterpret_cast<const char*>(source) : "";
}

bool obs_data_get_bool(obs_data_t* d, const char* name) { return Get(d, name) != 0.0; }
// The cast drops the fraction, so 2.9 reads as 2.
long long obs_data_get_int(obs_data_t* d, const char* name) { return static_cast<long long>(Get(d, name)); }
double obs_data_get_double(obs_data_t* d, const char* name) { return Get(d, name); }
void obs_data_set_default_bool(obs_data_t* d, const char* name, bool v) { d->defaults[name] = v ? 1.0 : 0.0; }
void obs_data_set_default_int(obs_data_t* d, const char* name, long long v) {
    d->defaults[name] = static_cast<double>(v);
}
void obs_data_set_default_double(obs_data_t* d, const char* name, double v) { d->defaults[name] = v; }

lookup_t* obs_module_load_locale(obs_module_t*, const char*, const char*) { return nullptr; }
// Leaves the output pointer unwritten, so a caller that preset it to the key goes on to show the
// key.
bool text_lookup_getstr(lookup_t*, const char*, const char**) { return false; }
void text_lookup_destroy(lookup_t*) {}

obs_properties_t* obs_properties_create(void) { return new obs_properties(); }
obs_property_t* obs_properties_get(obs_properties_t* props, const char* name) {
    for (obs_property* p : props->list)
        if (p->name == name) return p;
    return nullptr;
}
obs_property_t* obs_properties_add_bool(obs_properties_t* props, const char* name, const char* desc) {
    return Add(props, name, desc, OBS_PROPERTY_BOOL);
}
obs_property_t* obs_properties_add_list(obs_properties_t* props, const char* name, const char* desc,
                                        enum obs_combo_type, enum obs_combo_format) {
    return Add(props, name, desc, OBS_PROPERTY_LIST);
}
obs_property_t* obs_properties_add_float(obs_properties_t* props, const char* name, const char* desc,
                                         double, double, double) {
    return Add(props, name, desc, OBS_PROPERTY_FLOAT);
}
obs_property_t* obs_properties_add_int_slider(obs_properties_t* props, const char* name,
                                              const char* desc, int, int, int) {
    return Add(props, name, desc, OBS_PROPERTY_INT);
}
obs_property_t* obs_properties_add_button2(obs_properties_t* props, const char* name, const char* text,
                                           obs_property_clicked_t, void*) {
    return Add(props, name, text, OBS_PROPERTY_BUTTON);
}
obs_property_t* obs_properties_add_text(obs_properties_t* props, const char* name, const char* desc,
                                        enum obs_text_type) {
    return Add(props, name, desc, OBS_PROPERTY_TEXT);
}
// List items are not kept, and each one is reported at index 0.
size_t obs_property_list_add_int(obs_property_t*, const char*, long long) { return 0; }
void obs_property_float_set_suffix(obs_property_t*, const char*) {}
// The new text shows up in fake_obs_properties_text. Unlike in Add, d must not be null.
void obs_property_set_description(obs_property_t* p, const char* d) { p->description = d; }
void obs_property_set_long_description(obs_property_t*, const char*) {}
void obs_property_text_set_info_word_wrap(obs_property_t*, bool) {}

// --- for the test
__attribute__((visibility("default"))) const obs_source_info* fake_obs_source_info(void) {
    // Null until the module has registered, which lets the test detect a load that registered
    // nothing.
    return gRegistered ? &gInfo : nullptr;
}
__attribute__((visibility("default"))) obs_data_t* fake_obs_data_create(void) { return new obs_data(); }
__attribute__((visibility("default"))) void fake_obs_data_destroy(obs_data_t* d) { delete d; }
__attribute__((visibility("default"))) void fake_obs_data_set(obs_data_t* d, const char* name, double v) {
    d->values[name] = v;
}
// Looks at defaults only, ignoring set values. The odd fallback tells a missing default from a
// real 0.0, such as that of "channel", where Get would return 0.0 for both.
__attribute__((visibility("default"))) double fake_obs_data_default(obs_data_t* d, const char* name) {
    auto f = d->defaults.find(name);
    return f != d->defaults.end() ? f->second : -12345.0;
}
// Names and descriptions, one "name=description" a line.
__attribute__((visibility("default"))) const char* fake_obs_properties_text(obs_properties_t* props) {
    // Keeps the returned pointer valid until the same thread calls again.
    static thread_local std::string s;
    s.clear();
    for (obs_property* p : props->list) s += p->name + "=" + p->description + "\n";
    return s.c_str();
}
__attribute__((visibility("default"))) void fake_obs_properties_destroy(obs_properties_t* props) {
    delete props;
}
__attribute__((visibility("default"))) const char* fake_obs_log(void) {
    // The caller gets its thread's own copy, so a blog call on another thread cannot move the text
    // being read. The log is never cleared and still holds messages from earlier tests.
    static thread_local std::string s;
    std::lock_guard<std::mutex> lock(gLogMutex);
    s = gLog;
    return s.c_str();
}
}
