// velmora.so: the frei0r entry points. Each one forwards to the portable part
// (frei0r_filter.h) and lets nothing escape: hosts are C programs, and a
// failure leaves the frame as it came.
// The header declares the entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <cstring>

#include "version.h"
#include "shell/frei0r/frei0r_filter.h"

// C linkage keeps the names unmangled for the host's symbol lookup, and default visibility exports
// them even when the library is built with hidden symbols.
#define VELMORA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
Frei0rInstance* Instance(f0r_instance_t p) { return static_cast<Frei0rInstance*>(p); }
}  // namespace

// 1 reports success. There is nothing to set up, since the kernel tables are picked when an
// instance is made.
VELMORA_EXPORT int f0r_init(void) { return 1; }

VELMORA_EXPORT void f0r_deinit(void) {}

// The strings are literals that live as long as the loaded module, so the host has nothing to
// free.
VELMORA_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (info == nullptr) return;
    info->name = "velmora";
    info->author = "Velmora";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = VELMORA_VERSION_MAJOR;
    info->minor_version = VELMORA_VERSION_MINOR;
    info->num_params = kParamCount;
    info->explanation =
        "Beat-noise removal: finds the fine straight or slanted stripes that RF interference lays "
        "over analog captures and subtracts them, leaving the picture underneath (alpha "
        "untouched).";
}

VELMORA_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    if (info == nullptr) return;
    const Frei0rParamInfo* p = Frei0rParam(index);
    if (p == nullptr) {
        // An unknown index still fills the three fields, so the host does not read leftovers from
        // its own struct.
        info->name = "";
        info->type = F0R_PARAM_DOUBLE;
        info->explanation = "";
        return;
    }
    info->name = p->name;
    info->type = p->kind == kParamBool ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
    info->explanation = p->explanation;
}

// An exception becomes a null instance, as it must not unwind into a C host. The nothrow new
// further down covers only the allocation, not what the constructors do.
VELMORA_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    try {
        return CreateFrei0rInstance(width, height);
    } catch (...) {
        return nullptr;
    }
}

VELMORA_EXPORT void f0r_destruct(f0r_instance_t instance) {
    try {
        DestroyFrei0rInstance(Instance(instance));
    } catch (...) {
    }
}

VELMORA_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (instance == nullptr || param == nullptr || Frei0rParam(index) == nullptr) return;
    // Bools and doubles are both doubles in frei0r.
    double v;
    // Copied bytewise because the parameter arrives as an untyped pointer, with no promise about
    // its alignment.
    std::memcpy(&v, param, sizeof v);
    SetFrei0rParam(Instance(instance), index, v);
}

// On a null pointer or an unknown index the host's buffer is left unwritten.
VELMORA_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (instance == nullptr || param == nullptr || Frei0rParam(index) == nullptr) return;
    const double v = GetFrei0rParam(Instance(instance), index);
    std::memcpy(param, &v, sizeof v);
}

VELMORA_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                               uint32_t* outframe) {
    // Needs no try block of its own: UpdateFrei0r checks its pointers and catches what the filter
    // throws.
    UpdateFrei0r(Instance(instance), time, inframe, outframe);
}
