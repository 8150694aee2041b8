// A minimal stand-in for AviUtl ExEdit2: loads velmora.auf2 as the editor does
// (logger, version, initialisation, table), writes item values into the
// plug-in's own item records before each call and calls its video procedure
// with get/set callbacks of its own. Modes:
//
//   minihost64 check <dll>                        exports, table and every item
//   minihost64 run <dll> <cases> <results> interleaved|threads
//                                                 frames from a case file; with
//                                                 `threads` the two instances'
//                                                 frames run on two threads at once
//   minihost64 button <dll> <cases>               renders case 0, presses 自動検出
//                                                 through a fake edit section and
//                                                 prints every value written
//   minihost64 soak <dll> <cycles>                load/create/frame/destroy/unload
//                                                 cycles, memory measured
//
// Every failed expectation prints a line starting with FAIL; the exit code is
// the number of failures (capped), 0 when all held.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <psapi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host64/case_file64.h"
#include "shell/aviutl2/abi.h"
#include "version.h"

using namespace aviutl2;

namespace {

// A plain int is enough: the worker threads of a threads run go through RunJob and CallVideo,
// which report nothing, so the count changes on the main thread alone.
int gFailures = 0;

// Flushes at once so that the line still comes out if a later call into the plug-in brings the
// process down.
void Fail(const std::string& what) {
    ++gFailures;
    std::printf("FAIL: %s\n", what.c_str());
    std::fflush(stdout);
}

void Expect(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

// Passing -1 makes the API count the terminator too: L"CH" gives n = 3, and the final resize cuts
// the string back to 2. If the conversion fails, n is 0, the buffer is one byte and the result is
// an empty string.
std::string Utf8(const wchar_t* w) {
    if (w == nullptr) return "<null>";
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &out[0], n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// Null equals only null, so a table field left null shows up as a failed expectation instead of
// crashing wcscmp.
bool Same(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::wcscmp(a, b) == 0;
}

// --- the logger ---------------------------------------------------------------

std::vector<std::string> gLogLines;
// Guards the push in LogLine, since both instances may log at once in a threads run. The readers
// take no lock, so they must run only while no call into the plug-in is under way.
SRWLOCK gLogLock = SRWLOCK_INIT;

// Keeps a converted copy, so the plug-in's message need only live for the call and can still be
// printed after the DLL is unloaded.
void LogLine(const char* level, const wchar_t* msg) {
    AcquireSRWLockExclusive(&gLogLock);
    gLogLines.push_back(std::string(level) + " " + Utf8(msg));
    ReleaseSRWLockExclusive(&gLogLock);
}
void LogPlugin(LOG_HANDLE*, const wchar_t* m) { LogLine("PLUGIN", m); }
void LogInfo(LOG_HANDLE*, const wchar_t* m) { LogLine("INFO", m); }
void LogWarn(LOG_HANDLE*, const wchar_t* m) { LogLine("WARN", m); }
void LogError(LOG_HANDLE*, const wchar_t* m) { LogLine("ERROR", m); }
void LogVerbose(LOG_HANDLE*, const wchar_t* m) { LogLine("VERBOSE", m); }
// Filled by position, so the functions must stand in the order of the LOG_HANDLE fields. It is a
// global because Load gives the plug-in its address, which has to stay valid while the plug-in is
// loaded.
LOG_HANDLE gLogger{LogPlugin, LogInfo, LogWarn, LogError, LogVerbose};

// --- loading ----------------------------------------------------------------

constexpr uint32_t kHostVersion = 2010500;  // v2.1.5

// Members stay null until Load reaches them, and Unload tests for that. The table and both
// functions live inside the DLL, so none of them may be used after FreeLibrary.
struct Plugin {
    HMODULE module = nullptr;
    FILTER_PLUGIN_TABLE* table = nullptr;
    bool (*initialize)(uint32_t) = nullptr;
    void (*uninitialize)() = nullptr;
};

// A missing export comes back as null, which callers test before calling. F may also be plain
// void*, as in Check, where only the presence of an export matters.
template <typename F>
F Export(HMODULE m, const char* name) {
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// LoadLibrary, then the exports in the host's order: logger, version, plug-in
// initialisation, table.
bool Load(const char* path, Plugin* p, uint32_t version = kHostVersion) {
    p->module = LoadLibraryA(path);
    if (p->module == nullptr) {
        Fail(std::string("LoadLibrary ") + path);
        return false;
    }
    // The logger goes in before InitializePlugin so that messages from the initialisation are
    // caught as well. The export is optional here.
    auto logger = Export<void (*)(LOG_HANDLE*)>(p->module, "InitializeLogger");
    if (logger != nullptr) logger(&gLogger);
    p->initialize = Export<bool (*)(uint32_t)>(p->module, "InitializePlugin");
    p->uninitialize = Export<void (*)()>(p->module, "UninitializePlugin");
    auto getTable = Export<FILTER_PLUGIN_TABLE* (*)()>(p->module, "GetFilterPluginTable");
    if (getTable == nullptr) {
        Fail("no GetFilterPluginTable export");
        return false;
    }
    // A refusal prints no FAIL line and leaves gFailures alone, so callers return gFailures + 1 to
    // keep the exit code from being 0.
    if (p->initialize != nullptr && !p->initialize(version)) return false;
    p->table = getTable();
    return p->table != nullptr;
}

// UninitializePlugin is code inside the DLL and has to run before FreeLibrary. Resetting the
// record afterwards makes a second Unload do nothing.
void Unload(Plugin* p) {
    if (p->uninitialize != nullptr) p->uninitialize();
    if (p->module != nullptr) FreeLibrary(p->module);
    *p = Plugin{};
}

// The items are an array of record pointers ended by null. The first record with the name wins,
// and null means there is none.
void* FindItem(const FILTER_PLUGIN_TABLE* t, const wchar_t* name) {
    for (void** it = t->items; *it != nullptr; ++it) {
        // Every kind of record begins with two string pointers, type and then name, so both can be
        // read before the kind is known.
        const wchar_t* const* rec = static_cast<const wchar_t* const*>(*it);
        if (Same(rec[1], name)) return *it;
    }
    return nullptr;
}

// --- check: the table against this readable list ------------------------------

struct ExpectedItem {
    // Also decides which record layout Check reads the item through.
    const wchar_t* type;
    const wchar_t* name;
    double min, max, def;  // tracks; selects and checks use def only
    std::vector<std::pair<const wchar_t*, int32_t>> entries;  // selects
};

// The order matters, because Check compares the k-th item of the table with the k-th entry here. A
// new item in the plug-in needs an entry at the same place, and one in kValueItems too if case
// files are to set it.
const std::vector<ExpectedItem>& ExpectedItems() {
    static const std::vector<ExpectedItem> items = {
        {L"select", L"CH", 0, 0, 0, {{L"Y", 0}, {L"Cb", 1}, {L"Cr", 2}}},
        {L"track2", L"H粗", -256, 256, 0, {}},
        {L"track2", L"H微", -256, 256, 0, {}},
        {L"track2", L"V粗", -256, 256, 0, {}},
        {L"track2", L"V微", -256, 256, 0, {}},
        {L"track2", L"閾値", 0, 256, 4, {}},
        {L"track2", L"象限", 0, 3, 0, {}},
        {L"track2", L"感度", 0, 16, 8, {}},
        {L"check", L"ブロック毎に処理", 0, 0, 0, {}},
        {L"check", L"周期表示", 0, 0, 0, {}},
        {L"check", L"周波数表示", 0, 0, 0, {}},
        {L"check", L"位相も表示する", 0, 0, 0, {}},
        {L"select", L"方式", 0, 0, 2, {{L"最小二乗", 0}, {L"互換", 1}, {L"自動", 2}, {L"局所", 3}}},
        {L"check", L"自動追従", 0, 0, 0, {}},
        {L"button", L"自動検出", 0, 0, 0, {}},
        {L"string", L"検出結果", 0, 0, 0, {}},
    };
    return items;
}

int Check(const char* dll) {
    // An older host is refused, and the version the plug-in asks for is 2.1.3.
    HMODULE m = LoadLibraryA(dll);
    if (m == nullptr) {
        Fail("LoadLibrary");
        return 1;
    }
    // This first pass works on the bare module, because Load would stop at the refusal that is
    // wanted here. 2010200 lies just below the required 2010300.
    auto required = Export<uint32_t (*)()>(m, "RequiredVersion");
    auto init = Export<bool (*)(uint32_t)>(m, "InitializePlugin");
    Expect(required != nullptr && required() == 2010300, "RequiredVersion is 2010300");
    Expect(init != nullptr && !init(2010200), "InitializePlugin refuses v2.1.2");
    Expect(Export<void*>(m, "InitializeLogger") != nullptr, "InitializeLogger exported");
    Expect(Export<void*>(m, "UninitializePlugin") != nullptr, "UninitializePlugin exported");
    // Drops the module after the refused initialisation, so that Load below goes through the whole
    // start-up sequence again.
    FreeLibrary(m);

    Plugin p;
    if (!Load(dll, &p)) {
        Fail("load at v2.1.5");
        return 1;
    }
    const FILTER_PLUGIN_TABLE* t = p.table;
    // Compared for equality, so an additional flag fails just as a missing one does.
    Expect(t->flag == (FLAG_VIDEO | FLAG_FILTER | FLAG_USERDATA), "flags VIDEO|FILTER|USERDATA");
    Expect(Same(t->name, L"ビートノイズ低減"), "name is " + Utf8(t->name));
    Expect(t->label == nullptr, "no menu category of its own");
    // The version is joined in when the host is compiled, so host and plug-in must be built from
    // the same version.h for this to hold.
    const std::wstring info = L"ビートノイズ低減 (Velmora) " VELMORA_WVERSION;
    Expect(Same(t->information, info.c_str()), "information is " + Utf8(t->information));
    Expect(t->func_proc_video != nullptr && t->func_proc_audio == nullptr, "video procedure only");
    Expect(t->func_create != nullptr && t->func_destroy != nullptr, "create and destroy");

    const std::vector<ExpectedItem>& want = ExpectedItems();
    size_t k = 0;
    for (void** it = t->items; *it != nullptr; ++it, ++k) {
        const wchar_t* const* rec = static_cast<const wchar_t* const*>(*it);
        // Goes on instead of stopping, so that k ends at the true number of items and the count
        // check at the end reports it. It also keeps want[k] within range.
        if (k >= want.size()) {
            Fail("extra item " + Utf8(rec[1]));
            continue;
        }
        const ExpectedItem& e = want[k];
        const std::string tag = "item " + std::to_string(k) + " " + Utf8(e.name);
        Expect(Same(rec[0], e.type), tag + ": type " + Utf8(rec[0]));
        Expect(Same(rec[1], e.name), tag + ": name " + Utf8(rec[1]));
        if (Same(e.type, L"track2")) {
            const auto* tr = static_cast<const FILTER_ITEM_TRACK*>(*it);
            // Exact comparison of doubles is fine here: the expected values are small whole
            // numbers, which a double holds without rounding.
            Expect(tr->s == e.min && tr->e == e.max && tr->value == e.def && tr->step == 1.0,
                   tag + ": range/default/step");
            Expect(tr->zero_display == nullptr && tr->slider_ratio == 1.0, tag + ": display");
        } else if (Same(e.type, L"check")) {
            Expect(!static_cast<const FILTER_ITEM_CHECK*>(*it)->value, tag + ": starts off");
        } else if (Same(e.type, L"select")) {
            const auto* sel = static_cast<const FILTER_ITEM_SELECT*>(*it);
            Expect(sel->value == static_cast<int32_t>(e.def), tag + ": default");
            size_t j = 0;
            // The list ends at an entry whose name is null. The test of j comes first in the
            // condition, so a surplus entry fails without reading past e.entries.
            for (const FILTER_ITEM_SELECT::ITEM* en = sel->list; en->name != nullptr; ++en, ++j) {
                Expect(j < e.entries.size() && Same(en->name, e.entries[j].first) &&
                           en->value == e.entries[j].second,
                       tag + ": entry " + Utf8(en->name));
            }
            // Catches entries missing at the end, which the loop cannot see: a CH list of only Y
            // and Cb passes the loop but leaves j at 2 instead of 3.
            Expect(j == e.entries.size(), tag + ": entry count");
        } else if (Same(e.type, L"button")) {
            Expect(static_cast<const FILTER_ITEM_BUTTON*>(*it)->callback != nullptr,
                   tag + ": callback");
        } else if (Same(e.type, L"string")) {
            const auto* str = static_cast<const FILTER_ITEM_STRING*>(*it);
            Expect(str->value != nullptr && str->value[0] == L'\0', tag + ": starts empty");
        }
    }
    Expect(k == want.size(), "item count " + std::to_string(k));
    Unload(&p);
    return gFailures;
}

// --- frames -------------------------------------------------------------------

const wchar_t* const kValueItems[kValueCount] = {L"CH",       L"H粗",        L"H微",
                                                 L"V粗",      L"V微",        L"閾値",
                                                 L"象限",     L"感度",       L"ブロック毎に処理",
                                                 L"周期表示", L"周波数表示", L"位相も表示する",
                                                 L"方式",     L"自動追従"};

// Writes the values as the host does before a call.
void WriteValues(const FILTER_PLUGIN_TABLE* t, const double* values) {
    for (int k = 0; k < kValueCount; ++k) {
        // Looked up by name on each call, so the position of an item in the table does not matter
        // here.
        void* item = FindItem(t, kValueItems[k]);
        if (item == nullptr) {
            Fail("no item " + Utf8(kValueItems[k]));
            continue;
        }
        // The type string is the first field of the record and picks the layout to write through.
        // Whatever is neither track2 nor check is written as a select, so a name of another kind
        // must not be added to kValueItems without a branch of its own.
        const wchar_t* type = *static_cast<const wchar_t* const*>(item);
        if (Same(type, L"track2")) {
            static_cast<FILTER_ITEM_TRACK*>(item)->value = values[k];
        } else if (Same(type, L"check")) {
            static_cast<FILTER_ITEM_CHECK*>(item)->value = values[k] != 0.0;
        } else {
            static_cast<FILTER_ITEM_SELECT*>(item)->value = static_cast<int32_t>(values[k]);
        }
    }
}

// One call's image, reached by the get/set callbacks through a thread-local
// pointer (calls on two threads at once each have their own).
struct CallImage {
    // Not owned: points at the pixels of the Case, which must outlive the call.
    const std::vector<uint8_t>* input;
    std::vector<uint8_t> output;
    // Stay 0, with output empty, when the plug-in does not call set_image_data, which is how the
    // result file shows that case.
    int32_t outW = 0, outH = 0;
};
// Set only while CallVideo is inside the video procedure. The callbacks therefore have to come on
// the thread that made the call; on another one this pointer is null.
thread_local CallImage* tCall = nullptr;

// Copies the whole input, w * h * 4 bytes, so the plug-in's buffer must have room for the object
// size given in CallVideo.
void GetImage(PIXEL_RGBA* dst) { std::memcpy(dst, tCall->input->data(), tCall->input->size()); }

// Takes a copy, since the source buffer is the plug-in's. The size may differ from the input, and
// a second call within one frame replaces the first picture.
void SetImage(const PIXEL_RGBA* src, int32_t w, int32_t h) {
    tCall->outW = w;
    tCall->outH = h;
    tCall->output.assign(reinterpret_cast<const uint8_t*>(src),
                         reinterpret_cast<const uint8_t*>(src) + static_cast<size_t>(w) * h * 4);
}

struct Case {
    RgbaCaseHeader head;
    std::vector<uint8_t> pixels;
};

bool ReadCases(const char* path, std::vector<Case>* cases) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    uint32_t magic = 0, count = 0;
    // The fields are read straight into memory, which works because the file and the x64 host are
    // both little-endian.
    bool ok = std::fread(&magic, 4, 1, f) == 1 && std::fread(&count, 4, 1, f) == 1 &&
              magic == kRgbaCaseMagic;
    for (uint32_t i = 0; ok && i < count; ++i) {
        Case c;
        // Read as one block: 14 doubles and six int32 make 136 bytes, a multiple of 8, so the
        // struct has no padding. A changed field changes the file format for the writer of the
        // cases too.
        ok = std::fread(&c.head, sizeof c.head, 1, f) == 1;
        if (!ok) break;
        c.pixels.resize(static_cast<size_t>(c.head.w) * c.head.h * 4);
        // An empty picture has to skip fread, which returns 0 for a size of 0 and would look like
        // a short file.
        ok = c.pixels.empty() || std::fread(c.pixels.data(), c.pixels.size(), 1, f) == 1;
        cases->push_back(std::move(c));
    }
    std::fclose(f);
    return ok;
}

// userdata is what func_create returned for this effectId. It goes into each video call of the
// instance and back to func_destroy at the end.
struct HostInstance {
    int64_t effectId;
    void* userdata;
    int32_t layer;
    int32_t frameStart;
};

struct Result {
    int32_t returned = 0;
    CallImage image;
};

// One call of the video procedure for an instance, as the host makes it.
void CallVideo(const FILTER_PLUGIN_TABLE* t, const HostInstance& inst, const Case& c, Result* r) {
    SCENE_INFO scene{1920, 1080, 30000, 1001, 48000};
    OBJECT_INFO object{};
    object.id = 100 + inst.effectId;
    object.frame = c.head.frame;
    object.frame_total = 300;
    object.width = c.head.w;
    object.height = c.head.h;
    object.effect_id = inst.effectId;
    object.flag = c.head.filterObject != 0 ? OBJECT_FLAG_FILTER_OBJECT : 0;
    object.layer = inst.layer;
    object.effect_layer = inst.layer;
    object.frame_s = inst.frameStart;
    // The end frame is inclusive: a start of 30 gives 329, which makes the 300 frames of
    // frame_total.
    object.frame_e = inst.frameStart + 299;
    object.num = 1;
    // The whole 304-byte record the host hands over, zero past what we declare.
    alignas(8) unsigned char record[304] = {};
    // Fields not set below read as zero or null. The alignment to 8 is needed for the pointers in
    // the record.
    FILTER_PROC_VIDEO* video = reinterpret_cast<FILTER_PROC_VIDEO*>(record);
    video->scene = &scene;
    video->object = &object;
    video->get_image_data = GetImage;
    video->set_image_data = SetImage;
    video->userdata = inst.userdata;
    // Both lines must come before the call, because GetImage and SetImage reach the picture only
    // through tCall.
    r->image.input = &c.pixels;
    tCall = &r->image;
    r->returned = t->func_proc_video(video) ? 1 : 0;
    // The Result may be gone soon after the call, so no pointer to it is left behind.
    tCall = nullptr;
}

// Both jobs share the one results vector without a lock. That works because it has its full size
// before the threads start and each job writes only the elements of its own cases.
struct ThreadJob {
    const FILTER_PLUGIN_TABLE* table;
    const HostInstance* inst;
    const std::vector<Case>* cases;
    std::vector<Result>* results;
    int32_t which;
};

DWORD WINAPI RunJob(void* p) {
    ThreadJob* job = static_cast<ThreadJob*>(p);
    for (size_t i = 0; i < job->cases->size(); ++i) {
        const Case& c = (*job->cases)[i];
        // The result keeps the index of its case, so the file order does not depend on thread
        // timing. A case whose instance is neither 0 nor 1 is taken by no job here and then fails
        // in Run with returned still 0.
        if (c.head.instance == job->which)
            CallVideo(job->table, *job->inst, c, &(*job->results)[i]);
    }
    return 0;
}

bool WriteResults(const char* path, const std::vector<Result>& results) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const uint32_t magic = kRgbaResultMagic, count = static_cast<uint32_t>(results.size());
    std::fwrite(&magic, 4, 1, f);
    std::fwrite(&count, 4, 1, f);
    for (const Result& r : results) {
        RgbaResultHeader h{r.image.outW, r.image.outH, r.returned};
        std::fwrite(&h, sizeof h, 1, f);
        if (!r.image.output.empty())
            std::fwrite(r.image.output.data(), r.image.output.size(), 1, f);
    }
    // fclose writes out what is still buffered, so an error at that point also makes the result
    // false.
    return std::fclose(f) == 0;
}

int Run(const char* dll, const char* casePath, const char* resultPath, const char* mode) {
    std::vector<Case> cases;
    if (!ReadCases(casePath, &cases)) {
        Fail("cannot read the cases");
        return gFailures;
    }
    Plugin p;
    if (!Load(dll, &p)) return gFailures + 1;
    const FILTER_PLUGIN_TABLE* t = p.table;
    // The two differ in effect id, layer and start frame: frames 0 to 299 on layer 2, and 30 to
    // 329 on layer 5.
    HostInstance inst[2] = {{11, t->func_create(11), 2, 0}, {12, t->func_create(12), 5, 30}};
    std::vector<Result> results(cases.size());
    // Any other word than threads gives the interleaved run, with the cases called one by one in
    // file order.
    if (std::strcmp(mode, "threads") == 0) {
        // The item records are the plug-in's globals: one set of values for all.
        WriteValues(t, cases.front().head.values);
        ThreadJob jobs[2] = {{t, &inst[0], &cases, &results, 0},
                             {t, &inst[1], &cases, &results, 1}};
        HANDLE threads[2];
        for (int k = 0; k < 2; ++k)
            threads[k] = CreateThread(nullptr, 0, RunJob, &jobs[k], 0, nullptr);
        // Both threads must be done before the results and log are read, the instances destroyed
        // and the DLL unloaded.
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        for (HANDLE th : threads) CloseHandle(th);
    } else {
        for (size_t i = 0; i < cases.size(); ++i) {
            // Needed before each call: both instances read the same item records, so the values of
            // the previous case would otherwise still stand.
            WriteValues(t, cases[i].head.values);
            CallVideo(t, inst[cases[i].head.instance != 0 ? 1 : 0], cases[i], &results[i]);
        }
    }
    // Each instance goes back to func_destroy while the DLL is still loaded.
    for (const HostInstance& h : inst) t->func_destroy(h.effectId, h.userdata);
    Unload(&p);
    for (size_t i = 0; i < results.size(); ++i) {
        Expect(results[i].returned == 1, "case " + std::to_string(i) + " returned false");
    }
    // Printed after Unload, so messages from UninitializePlugin are included.
    for (const std::string& line : gLogLines) std::printf("LOG %s\n", line.c_str());
    if (!WriteResults(resultPath, results)) Fail("cannot write the results");
    return gFailures;
}

// --- the button -----------------------------------------------------------------

struct FakeEdit {
    // The answers the callbacks below give the plug-in. Button changes them between presses, and
    // they carry over from one press to the next.
    int32_t copies = 1;
    OBJECT_LAYER_FRAME where{};
    bool hasFocus = true;
};
FakeEdit gEdit;
// Only the address counts: it serves as the object handle, and the callbacks check that the
// plug-in hands the same one back.
int gFocusToken = 0;

OBJECT_HANDLE FocusObject() { return gEdit.hasFocus ? &gFocusToken : nullptr; }
int32_t CountEffect(OBJECT_HANDLE obj, const wchar_t* effect) {
    Expect(obj == &gFocusToken, "count_object_effect on the focus object");
    Expect(Same(effect, L"ビートノイズ低減"), "count_object_effect of " + Utf8(effect));
    return gEdit.copies;
}
OBJECT_LAYER_FRAME LayerFrame(OBJECT_HANDLE obj) {
    Expect(obj == &gFocusToken, "get_object_layer_frame on the focus object");
    return gEdit.where;
}
// Only prints the value and reports success. The item records are not touched, so a press leaves
// the sliders as they were.
bool SetItem(OBJECT_HANDLE obj, const wchar_t* effect, const wchar_t* item, const char* value) {
    Expect(obj == &gFocusToken, "set_object_item_value on the focus object");
    std::printf("SET %s|%s|%s\n", Utf8(effect).c_str(), Utf8(item).c_str(), value);
    return true;
}
int gEffectToken = 0;
// Knows only the name with the suffix :1, the same string Press passes to callback2. Any other
// name gets null.
aviutl2::EFFECT_HANDLE FindEffect(OBJECT_HANDLE obj, const wchar_t* effect) {
    Expect(obj == &gFocusToken, "find_effect on the focus object");
    return Same(effect, L"ビートノイズ低減:1") ? &gEffectToken : nullptr;
}
// 31 is the id of the instance c2 in Button, so the handle leads to that copy and not to its
// neighbour 32.
int64_t EffectId(aviutl2::EFFECT_HANDLE fx) { return fx == &gEffectToken ? 31 : 0; }

// Ends the process instead of returning, since it stands in for functions of many signatures and
// has no meaningful value to give back. The fixed exit code 90 is not a failure count.
void Unexpected() {
    std::printf("FAIL: the button called an edit-section function it has no business with\n");
    std::fflush(stdout);
    ExitProcess(90);
}

void Press(const FILTER_PLUGIN_TABLE* t, const char* label) {
    EDIT_SECTION edit;
    void** slots = reinterpret_cast<void**>(&edit);
    // Treats the section as an array of pointers and fills all of it, so the real callbacks must
    // be assigned after this loop. A function the plug-in newly needs has to be added there, or
    // the press ends in Unexpected.
    for (size_t i = 0; i < sizeof(edit) / sizeof(void*); ++i) {
        slots[i] = reinterpret_cast<void*>(&Unexpected);
    }
    // A data pointer and not a function, so it must not keep the address of Unexpected.
    edit.info = nullptr;
    edit.get_focus_object = FocusObject;
    edit.count_object_effect = CountEffect;
    edit.get_object_layer_frame = LayerFrame;
    edit.set_object_item_value = SetItem;
    edit.find_effect = FindEffect;
    edit.get_effect_id = EffectId;
    auto* button = static_cast<FILTER_ITEM_BUTTON*>(FindItem(t, L"自動検出"));
    if (button == nullptr) {
        Fail("no button");
        return;
    }
    std::printf("PRESS %s\n", label);
    // Remembers where the log stood, so that only lines logged during this press are printed
    // between PRESS and END.
    const size_t logged = gLogLines.size();
    // As the host does: callback2 where set (v2.1.10 on), callback otherwise.
    if (button->callback2 != nullptr) {
        button->callback2(&edit, &gFocusToken, L"ビートノイズ低減:1", L"自動検出");
    } else {
        button->callback(&edit);
    }
    for (size_t i = logged; i < gLogLines.size(); ++i)
        std::printf("LOG %s\n", gLogLines[i].c_str());
    std::printf("END\n");
    std::fflush(stdout);
}

// Renders the first case on `first` and, where there is a second, that one on
// `second`; the sliders are left at the first case's values for a press.
void RenderBoth(const FILTER_PLUGIN_TABLE* t, const HostInstance& first, const HostInstance& second,
                const std::vector<Case>& cases) {
    WriteValues(t, cases[0].head.values);
    Result r;
    CallVideo(t, first, cases[0], &r);
    if (cases.size() > 1) {
        // The second picture is not looked at; the call is there so that the plug-in has rendered
        // for another instance as well.
        Result other;
        WriteValues(t, cases[1].head.values);
        CallVideo(t, second, cases[1], &other);
    }
    WriteValues(t, cases[0].head.values);
}

int Button(const char* dll, const char* casePath) {
    FILTER_PLUGIN_TABLE* t = nullptr;
    std::vector<Case> cases;
    // The empty check protects the uses of cases[0] here and in RenderBoth.
    if (!ReadCases(casePath, &cases) || cases.empty()) {
        Fail("cannot read the cases");
        return gFailures;
    }
    Plugin p;
    if (!Load(dll, &p)) return gFailures + 1;
    t = p.table;
    // Layer 3 and frames 40 to 339 match the place set in gEdit.where below, while the other
    // instance sits on layer 4 from frame 0. Only the first fits the focus object.
    HostInstance a{21, t->func_create(21), 3, 40};
    HostInstance b{22, t->func_create(22), 4, 0};
    // Before any render the instance has no picture.
    gEdit.where = OBJECT_LAYER_FRAME{3, 40, 339};
    WriteValues(t, cases[0].head.values);
    Press(t, "before-render");
    RenderBoth(t, a, b, cases);
    Press(t, "rendered");
    gEdit.copies = 2;
    Press(t, "two-copies");
    // Back to one copy, so that the next press differs from the rendered one only in the missing
    // focus.
    gEdit.copies = 1;
    gEdit.hasFocus = false;
    Press(t, "no-focus");
    t->func_destroy(a.effectId, a.userdata);
    t->func_destroy(b.effectId, b.userdata);
    auto* button = static_cast<FILTER_ITEM_BUTTON*>(FindItem(t, L"自動検出"));
    Expect(button->callback != nullptr && button->callback2 == nullptr, "callback below v2.1.10");
    Unload(&p);

    // v2.1.10: the host names the copy; the plug-in finds it by its effect id
    // even with two copies on the object.
    if (!Load(dll, &p, 2011000)) return gFailures + 1;
    // The table and the button record of the first load went away with that DLL, so both are
    // fetched again.
    t = p.table;
    button = static_cast<FILTER_ITEM_BUTTON*>(FindItem(t, L"自動検出"));
    Expect(button->callback == nullptr && button->callback2 != nullptr, "callback2 from v2.1.10");
    // Layer and start frame are the same for both copies, so only the effect id tells them apart.
    HostInstance c2{31, t->func_create(31), 3, 40};
    HostInstance d2{32, t->func_create(32), 3, 40};  // the other copy, same object
    RenderBoth(t, c2, d2, cases);
    gEdit.copies = 2;
    // Still false from the no-focus press, so it has to be set back.
    gEdit.hasFocus = true;
    Press(t, "callback2");
    t->func_destroy(c2.effectId, c2.userdata);
    t->func_destroy(d2.effectId, d2.userdata);
    Unload(&p);
    return gFailures;
}

// --- soak ---------------------------------------------------------------------

size_t PrivateBytes() {
    // Zeroed first, so that a failed query yields 0, which Soak reports as an unreadable commit
    // charge.
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof(pmc);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                         sizeof(pmc));
    // wine reports the commit charge as PagefileUsage and leaves PrivateUsage 0.
    return pmc.PrivateUsage != 0 ? pmc.PrivateUsage : pmc.PagefileUsage;
}

int Soak(const char* dll, int cycles) {
    Case c;
    c.head = RgbaCaseHeader{};
    c.head.w = 97;
    c.head.h = 61;
    c.pixels.resize(static_cast<size_t>(c.head.w) * c.head.h * 4);
    // A repeatable pattern that is not flat: byte 97 is 97 * 37 + 1 = 3590, which is 6 after the
    // cut to 8 bits.
    for (size_t i = 0; i < c.pixels.size(); ++i)
        c.pixels[i] = static_cast<uint8_t>(i * 37 + i / 97);
    size_t base = 0;
    // A tenth of the cycles, but at least 5: 200 cycles warm up for 20, 30 cycles for 5. One-time
    // allocations then fall before the baseline.
    const int warmup = cycles / 10 > 5 ? cycles / 10 : 5;
    for (int k = 0; k < cycles + warmup; ++k) {
        // Taken before the first measured cycle begins, so exactly `cycles` full cycles lie
        // between the two readings.
        if (k == warmup) base = PrivateBytes();
        Plugin p;
        if (!Load(dll, &p)) return gFailures + 1;
        const FILTER_PLUGIN_TABLE* t = p.table;
        HostInstance inst{k + 1, t->func_create(k + 1), 1, 0};
        double values[kValueCount] = {0, 10, 3, 2, -7, 0, 0, 8, 0, 0, 0, 0, 0, 0};
        // Indices follow kValueItems. The three switches run with periods 2, 3 and 4, so any 12
        // cycles in a row cover all eight combinations.
        values[8] = k % 2;                // block mode every other cycle
        values[10] = k % 3 == 0 ? 1 : 0;  // the frequency view every third
        values[12] = k % 4 < 2 ? 0 : 1;   // both methods
        WriteValues(t, values);
        Result r;
        CallVideo(t, inst, c, &r);
        Expect(r.returned == 1 && r.image.outW == c.head.w, "soak frame");
        t->func_destroy(inst.effectId, inst.userdata);
        Unload(&p);
        // Otherwise the host's own growing log would count as memory lost by the plug-in.
        gLogLines.clear();
    }
    const size_t end = PrivateBytes();
    Expect(base > 0, "the commit charge can be read");
    // Converted before subtracting, because the unsigned difference would wrap if memory had
    // shrunk. Growth of 40960 bytes over 200 cycles gives 204.8 and passes; 51200 gives 256 and
    // fails.
    const double perCycle = (static_cast<double>(end) - static_cast<double>(base)) / cycles;
    std::printf("soak: %d cycles, private bytes %zu -> %zu (%.1f bytes per cycle)\n", cycles, base,
                end, perCycle);
    Expect(perCycle < 256.0, "memory grows by " + std::to_string(perCycle) + " bytes per cycle");
    return gFailures;
}

}  // namespace

int main(int argc, char** argv) {
    // A crash in the plug-in then ends the process instead of leaving an error box that an
    // unattended run would wait on.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n alone
    int failures = 0;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "check" && argc == 3) {
        failures = Check(argv[2]);
    } else if (mode == "run" && argc == 6) {
        failures = Run(argv[2], argv[3], argv[4], argv[5]);
    } else if (mode == "button" && argc == 4) {
        failures = Button(argv[2], argv[3]);
    } else if (mode == "soak" && argc == 4) {
        failures = Soak(argv[2], std::atoi(argv[3]));
    } else {
        std::printf("usage: minihost64 check|run|button|soak ...\n");
        // Lies above the cap of 99 below, so wrong usage cannot be taken for a number of failures.
        return 100;
    }
    std::printf("minihost64 %s: %d failure(s)\n", mode.c_str(), failures);
    return failures > 99 ? 99 : failures;
}
