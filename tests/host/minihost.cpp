// A minimal stand-in for AviUtl: loads velmora.auf the way the editor does,
// registers it from its descriptor and calls it for frames, always with the
// stack deliberately misaligned. Two modes:
//
//   minihost check <folder>          descriptor, naming of copies, title, unload
//   minihost run <dll> <cases> <out> frames from a case file through func_proc
//   minihost soak <dll> <cycles> <frames per cycle> <frames of the single-load run>
//                                    load/frames/unload cycles, memory measured
//   minihost bench <dll> <whole|block|spectrum|textbook> <w> <h> <frames>
//                                    frames of the benchmarks' picture timed
//                                    beside the memcpy that restores them
//
// Every failed expectation prints a line; the exit code is the number of
// failures (capped), 0 when all held.
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_frame.h"
#include "host/case_file.h"
#include "support/test_rng.h"
#include "shell/aviutl_abi.h"
#include "version.h"

using aviutl::FILTER;
using aviutl::FILTER_DLL;
using aviutl::FILTER_PROC_INFO;
using aviutl::PIXEL_YC;

// Calls fn(a, b) as cdecl with esp == residue (mod 16) at the call instruction,
// as a host that keeps only 4-byte alignment may do. Defined in assembly below.
extern "C" int CallWithStackResidue(const void* fn, void* a, void* b, int pad);
// Returns esp as it was at the call instruction that reached it.
extern "C" int ProbeCallSiteEsp(void*, void*);

asm(R"(
    .text
    .globl _CallWithStackResidue
_CallWithStackResidue:
    push %ebp
    mov %esp, %ebp
    mov 20(%ebp), %ecx
    and $-16, %esp
    sub %ecx, %esp
    push 16(%ebp)
    push 12(%ebp)
    call *8(%ebp)
    mov %ebp, %esp
    pop %ebp
    ret

    .globl _ProbeCallSiteEsp
_ProbeCallSiteEsp:
    lea 4(%esp), %eax
    ret
)");

namespace {

int gFailures = 0;

void Fail(const char* what, const std::string& detail = std::string()) {
    ++gFailures;
    std::printf("FAIL: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
}

void Expect(bool ok, const char* what, const std::string& detail = std::string()) {
    if (!ok) Fail(what, detail);
}

// Pad that makes esp == residue (mod 16) at the call after two pushes.
int PadFor(int residue) { return ((16 - ((residue + 8) % 16)) % 16 + 16) % 16; }

int Call2(const void* fn, void* a, void* b, int residue) {
    return CallWithStackResidue(fn, a, b, PadFor(residue));
}

std::wstring FromCp932(const char* bytes) {
    int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, -1, nullptr, 0);
    if (n <= 0) return L"<invalid cp932>";
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, -1, &out[0], n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// The cp932 bytes of readable text, as the plug-in hands its strings to the host.
std::string ToCp932(const std::wstring& w) {
    int n = WideCharToMultiByte(932, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(932, 0, w.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

bool IsCp932Of(const char* bytes, const std::wstring& text) {
    return bytes != nullptr && bytes == ToCp932(text);
}

std::string Utf8(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::string Hex(const char* bytes) {
    std::string out;
    char buf[4];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; ++p) {
        std::snprintf(buf, sizeof buf, "%02x", *p);
        out += buf;
    }
    return out;
}

// --- host services --------------------------------------------------------

int gSaving = 0;
aviutl::BOOL AVIUTL_CDECL IsSaving(void*) { return gSaving; }

// Any service other than is_saving is a fault of the plug-in: stop loudly.
void AVIUTL_CDECL UnexpectedService() {
    std::printf("FAIL: the plug-in called a host service other than is_saving\n");
    std::fflush(stdout);
    ExitProcess(90);
}

aviutl::EXFUNC MakeExfunc() {
    aviutl::EXFUNC ex;
    void** slots = reinterpret_cast<void**>(&ex);
    for (size_t i = 0; i < sizeof(ex) / sizeof(void*); ++i) {
        slots[i] = reinterpret_cast<void*>(&UnexpectedService);
    }
    ex.is_saving = IsSaving;
    return ex;
}

HWND MakeWindow() {
    HWND hwnd = CreateWindowExW(0, L"STATIC", L"-", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) Fail("CreateWindowExW");
    return hwnd;
}

std::wstring WindowTitle(HWND hwnd) {
    wchar_t buf[512];
    int n = GetWindowTextW(hwnd, buf, 512);
    return std::wstring(buf, static_cast<size_t>(n > 0 ? n : 0));
}

// A registered filter: the plug-in's descriptor plus the host's own record
// (larger than the public part, as the real host's is), its value arrays and window.
struct HostFilter {
    HMODULE module = nullptr;
    FILTER_DLL* table = nullptr;
    std::vector<unsigned char> record;  // the FILTER handed to callbacks
    std::vector<int32_t> track;
    std::vector<int32_t> check;
    aviutl::EXFUNC exfunc = MakeExfunc();
    HWND hwnd = nullptr;

    FILTER* fp() { return reinterpret_cast<FILTER*>(record.data()); }
};

bool LoadFilter(const std::wstring& path, HostFilter& hf) {
    hf.module = LoadLibraryW(path.c_str());
    if (hf.module == nullptr) {
        Fail("LoadLibraryW", Utf8(path));
        return false;
    }
    FARPROC get = GetProcAddress(hf.module, "GetFilterTable");
    if (get == nullptr) {
        Fail("GetProcAddress(GetFilterTable)", Utf8(path));
        return false;
    }
    hf.table = reinterpret_cast<FILTER_DLL*>(
        Call2(reinterpret_cast<const void*>(get), nullptr, nullptr, 4));
    if (hf.table == nullptr) {
        Fail("GetFilterTable returned null");
        return false;
    }
    FILTER_DLL* again = reinterpret_cast<FILTER_DLL*>(
        Call2(reinterpret_cast<const void*>(get), nullptr, nullptr, 12));
    Expect(again == hf.table, "GetFilterTable returns the same record every call");
    hf.record.assign(0x200, 0xCD);
    std::memcpy(hf.record.data(), hf.table, sizeof(FILTER));
    hf.track.assign(static_cast<size_t>(hf.table->track_n > 0 ? hf.table->track_n : 1), 0);
    hf.check.assign(static_cast<size_t>(hf.table->check_n > 0 ? hf.table->check_n : 1), 0);
    for (int i = 0; i < hf.table->track_n; ++i)
        hf.track[static_cast<size_t>(i)] = hf.table->track_default[i];
    for (int i = 0; i < hf.table->check_n; ++i)
        hf.check[static_cast<size_t>(i)] = hf.table->check_default[i];
    hf.hwnd = MakeWindow();
    FILTER* fp = hf.fp();
    fp->track = hf.track.data();
    fp->check = hf.check.data();
    fp->exfunc = &hf.exfunc;
    fp->hwnd = hf.hwnd;
    fp->dll_hinst = hf.module;
    return true;
}

void UnloadFilter(HostFilter& hf) {
    if (hf.table != nullptr && hf.table->func_exit != nullptr) {
        int r1 = Call2(reinterpret_cast<const void*>(hf.table->func_exit), hf.fp(), nullptr, 8);
        int r2 = Call2(reinterpret_cast<const void*>(hf.table->func_exit), hf.fp(), nullptr, 12);
        Expect(r1 == 1 && r2 == 1, "func_exit returns TRUE, also when called twice");
    }
    if (hf.hwnd != nullptr) DestroyWindow(hf.hwnd);
    if (hf.module != nullptr) FreeLibrary(hf.module);
    hf = HostFilter();
}

// The frame record the host hands to func_proc: both images with rows of maxW
// pixels, the geometry, and the byte sizes of a pixel and of a row.
FILTER_PROC_INFO MakeProcInfo(std::vector<PIXEL_YC>& edit, std::vector<PIXEL_YC>& temp, int32_t w,
                              int32_t h, int32_t maxW, int32_t maxH) {
    FILTER_PROC_INFO info{};
    info.ycp_edit = edit.data();
    info.ycp_temp = temp.data();
    info.w = w;
    info.h = h;
    info.max_w = maxW;
    info.max_h = maxH;
    info.yc_size = 6;
    info.line_size = maxW * 6;
    return info;
}

// --- check mode -------------------------------------------------------------

const std::string kName = ToCp932(L"ビートノイズ低減");

void CheckDescriptor(const FILTER_DLL* d) {
    Expect(d->flag == 0x40000, "flag is exactly 0x40000", std::to_string(d->flag));
    Expect(d->x == 0 && d->y == 0, "window size 0, 0");
    Expect(IsCp932Of(d->name, L"ビートノイズ低減"), "display name",
           d->name ? Hex(d->name) : "null");
    struct Track {
        const wchar_t* caption;
        int32_t def, lo, hi;
    };
    const Track tracks[8] = {
        {L"CH", 0, 0, 2},       {L"H粗", 0, -256, 256}, {L"H微", 0, -256, 256},
        {L"V粗", 0, -256, 256}, {L"V微", 0, -256, 256}, {L"閾値", 4, 0, 256},
        {L"象限", 0, 0, 3},     {L"感度", 8, 0, 16},
    };
    Expect(d->track_n == 8, "track_n 8", std::to_string(d->track_n));
    for (int i = 0; i < 8 && d->track_n == 8; ++i) {
        std::string idx = "slider " + std::to_string(i);
        Expect(IsCp932Of(d->track_name[i], tracks[i].caption), "slider caption", idx);
        Expect(d->track_default[i] == tracks[i].def, "slider initial value", idx);
        Expect(d->track_s[i] == tracks[i].lo, "slider minimum", idx);
        Expect(d->track_e[i] == tracks[i].hi, "slider maximum", idx);
    }
    const wchar_t* checks[4] = {L"ブロック毎に処理", L"周期表示", L"周波数表示", L"位相も表示する"};
    Expect(d->check_n == 4, "check_n 4", std::to_string(d->check_n));
    for (int i = 0; i < 4 && d->check_n == 4; ++i) {
        std::string idx = "check box " + std::to_string(i);
        Expect(IsCp932Of(d->check_name[i], checks[i]), "check box caption", idx);
        Expect(d->check_default[i] == 0, "check box initial value", idx);
    }
    Expect(d->func_proc != nullptr, "func_proc set");
    Expect(d->func_exit != nullptr, "func_exit set");
    Expect(d->func_init == nullptr, "func_init null");
    Expect(d->func_update == nullptr, "func_update null");
    Expect(d->func_WndProc == nullptr, "func_WndProc null");
    Expect(d->information != nullptr, "information text present");
    if (d->information != nullptr) {
        std::wstring info = FromCp932(d->information);
        Expect(info.find(L"ビートノイズ低減") != std::wstring::npos, "information names the filter",
               Utf8(info));
        std::wstring version(VELMORA_VERSION, VELMORA_VERSION + std::strlen(VELMORA_VERSION));
        Expect(info.find(version) != std::wstring::npos, "information carries the version",
               Utf8(info));
    }
    Expect(d->ex_data_ptr == nullptr && d->ex_data_size == 0 && d->func_save_start == nullptr &&
               d->func_save_end == nullptr && d->ex_data_def == nullptr &&
               d->func_is_saveframe == nullptr && d->func_project_load == nullptr &&
               d->func_project_save == nullptr && d->func_modify_title == nullptr &&
               d->dll_path == nullptr && d->reserve[0] == 0 && d->reserve[1] == 0,
           "every other descriptor field is 0 or null");
}

// One 4x1 frame of luma 100 under frequency 0: the estimate is (200, 0), which
// passes the default threshold, so the luma becomes -100 and the title shows 200.
void CheckFrameAndTitle(HostFilter& hf, int residue) {
    const int w = 4, h = 1, maxW = 6, maxH = 2;
    std::vector<PIXEL_YC> edit(static_cast<size_t>(maxW * maxH), PIXEL_YC{100, 7, -7});
    std::vector<PIXEL_YC> temp(static_cast<size_t>(maxW * maxH), PIXEL_YC{0, 0, 0});
    edit[4] = PIXEL_YC{55, 55, 55};  // beyond w: must stay
    FILTER_PROC_INFO info = MakeProcInfo(edit, temp, w, h, maxW, maxH);
    SetWindowTextW(hf.hwnd, L"-");
    int r = Call2(reinterpret_cast<const void*>(hf.table->func_proc), hf.fp(), &info, residue);
    std::string at = "stack residue " + std::to_string(residue);
    Expect(r == 1, "func_proc returns 1", at);
    bool frameOk = true;
    for (int j = 0; j < w; ++j)
        frameOk = frameOk && edit[static_cast<size_t>(j)].y == -100 &&
                  edit[static_cast<size_t>(j)].cb == 7;
    frameOk = frameOk && edit[4].y == 55 && edit[5].y == 100;
    Expect(frameOk, "whole-frame removal of a flat carrier", at);
    std::wstring expected = FromCp932(hf.table->name) + L" 振幅:200";
    Expect(WindowTitle(hf.hwnd) == expected, "title readout",
           Utf8(WindowTitle(hf.hwnd)) + " (" + at + ")");
}

void CheckStackProbe() {
    for (int residue : {0, 4, 8, 12}) {
        int esp =
            Call2(reinterpret_cast<const void*>(&ProbeCallSiteEsp), nullptr, nullptr, residue);
        Expect((esp & 15) == residue, "stack residue at the call", std::to_string(esp & 15));
    }
}

bool CopyAs(const std::wstring& from, const std::wstring& to) {
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        Fail("CopyFileW", Utf8(to));
        return false;
    }
    return true;
}

void CheckNaming(const std::wstring& folder) {
    const std::wstring original = folder + L"\\velmora.auf";
    const std::wstring dir = folder + L"\\copies";
    CreateDirectoryW(dir.c_str(), nullptr);
    struct Copy {
        const wchar_t* file;
        const char* suffix;
    };
    const Copy copies[] = {
        {L"velmora2.auf", "2"},
        {L"Velmora.auf", "a"},
        {L"velmora.AUF", "a"},
        {L"x.y.auf", "y"},
        {L"velmora_b.auf", "b"},
        {L"velmora表.auf", "\x5c"},  // 表 is 0x95 0x5C in cp932: only its second byte
        {L".auf", ""},               // empty stem: the name stays as it is
    };
    // All copies loaded side by side: each is its own module with its own name.
    std::vector<HostFilter> loaded(sizeof(copies) / sizeof(copies[0]));
    for (size_t i = 0; i < loaded.size(); ++i) {
        // One folder per copy: the file system may not tell names apart by case.
        const std::wstring sub = dir + L"\\" + std::to_wstring(i);
        CreateDirectoryW(sub.c_str(), nullptr);
        std::wstring path = sub + L"\\" + copies[i].file;
        if (!CopyAs(original, path) || !LoadFilter(path, loaded[i])) continue;
        std::string expected = kName + copies[i].suffix;
        Expect(std::strcmp(loaded[i].table->name, expected.c_str()) == 0, "display name of a copy",
               Utf8(copies[i].file) + " -> " + Hex(loaded[i].table->name));
    }
    for (HostFilter& hf : loaded) UnloadFilter(hf);

    // A path longer than the 259 bytes the module asks for: the name it would
    // read is cut, so the display name stays as it is.
    std::wstring deep = L"\\\\?\\" + dir;
    while (deep.size() < 300) {
        deep += L"\\" + std::wstring(60, L'd');
        CreateDirectoryW(deep.c_str(), nullptr);
    }
    const std::wstring longPath = deep + L"\\velmora9.auf";
    HostFilter hf;
    if (CopyAs(original, longPath) && LoadFilter(longPath, hf)) {
        Expect(hf.table->name == kName, "display name of a copy behind an over-long path",
               Hex(hf.table->name));
    }
    UnloadFilter(hf);
}

int CheckMode(const std::wstring& folder) {
    // The title and the captions are cp932 bytes; the host's code page must be 932
    // for SetWindowTextA/GetWindowTextW to round-trip them.
    Expect(GetACP() == 932, "ANSI code page is 932", std::to_string(GetACP()));
    CheckStackProbe();
    HostFilter hf;
    if (!LoadFilter(folder + L"\\velmora.auf", hf)) return 1;
    CheckDescriptor(hf.table);
    for (int residue : {0, 4, 8, 12}) CheckFrameAndTitle(hf, residue);
    // While the host is saving, the frame is processed but the title stays.
    gSaving = 1;
    {
        std::vector<PIXEL_YC> edit(4, PIXEL_YC{100, 0, 0}), temp(4, PIXEL_YC{0, 0, 0});
        FILTER_PROC_INFO info = MakeProcInfo(edit, temp, 4, 1, 4, 1);
        SetWindowTextW(hf.hwnd, L"-");
        int r = Call2(reinterpret_cast<const void*>(hf.table->func_proc), hf.fp(), &info, 4);
        Expect(r == 1 && edit[0].y == -100, "frame processed while saving");
        Expect(WindowTitle(hf.hwnd) == L"-", "title untouched while saving");
    }
    gSaving = 0;
    UnloadFilter(hf);
    CheckNaming(folder);
    std::printf("minihost check: %d failure(s)\n", gFailures);
    return gFailures > 100 ? 100 : gFailures;
}

// --- run mode ---------------------------------------------------------------

bool ReadAll(FILE* f, void* p, size_t n) { return std::fread(p, 1, n, f) == n; }
bool WriteAll(FILE* f, const void* p, size_t n) { return std::fwrite(p, 1, n, f) == n; }

int RunMode(const std::wstring& dll, const std::wstring& casesPath, const std::wstring& outPath) {
    HostFilter hf;
    if (!LoadFilter(dll, hf)) return 1;
    FILE* in = _wfopen(casesPath.c_str(), L"rb");
    FILE* out = _wfopen(outPath.c_str(), L"wb");
    if (in == nullptr || out == nullptr) {
        Fail("cannot open the case or result file");
        return 1;
    }
    uint32_t magic = 0, count = 0;
    if (!ReadAll(in, &magic, 4) || !ReadAll(in, &count, 4) || magic != kCaseMagic) {
        Fail("bad case file");
        return 1;
    }
    WriteAll(out, &kResultMagic, 4);
    WriteAll(out, &count, 4);
    std::vector<PIXEL_YC> edit, temp;
    for (uint32_t c = 0; c < count; ++c) {
        CaseHeader ch;
        if (!ReadAll(in, &ch, sizeof ch)) {
            Fail("truncated case file");
            return 1;
        }
        const size_t pixels = static_cast<size_t>(ch.maxW) * static_cast<size_t>(ch.maxH);
        edit.resize(pixels);
        temp.resize(pixels);
        if (!ReadAll(in, edit.data(), pixels * 6) || !ReadAll(in, temp.data(), pixels * 6)) {
            Fail("truncated case file");
            return 1;
        }
        for (int i = 0; i < 8; ++i) hf.track[static_cast<size_t>(i)] = ch.settings[i];
        for (int i = 0; i < 4; ++i) hf.check[static_cast<size_t>(i)] = ch.settings[8 + i];
        FILTER_PROC_INFO info = MakeProcInfo(edit, temp, ch.w, ch.h, ch.maxW, ch.maxH);
        info.frame = static_cast<int32_t>(c);
        info.editp = &info;
        gSaving = ch.saving;
        SetWindowTextW(hf.hwnd, L"-");
        ResultHeader rh;
        rh.result = Call2(reinterpret_cast<const void*>(hf.table->func_proc), hf.fp(), &info,
                          ch.stackResidue);
        std::wstring title = WindowTitle(hf.hwnd);
        rh.titleWritten = title != L"-";
        if (!rh.titleWritten) title.clear();
        rh.titleLength = static_cast<int32_t>(title.size());
        WriteAll(out, &rh, sizeof rh);
        WriteAll(out, title.data(), title.size() * 2);
        WriteAll(out, edit.data(), pixels * 6);
    }
    std::fclose(in);
    if (std::fclose(out) != 0) Fail("writing the result file");
    UnloadFilter(hf);
    return gFailures > 100 ? 100 : gFailures;
}

// --- soak mode --------------------------------------------------------------

size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                              sizeof pmc))
        return 0;
    // wine reports the commit charge as PagefileUsage and leaves PrivateUsage 0.
    return pmc.PrivateUsage != 0 ? pmc.PrivateUsage : pmc.PagefileUsage;
}

// One frame whose geometry, channel, settings and check boxes are drawn anew.
void RandomFrame(HostFilter& hf, TestRng& rng, std::vector<PIXEL_YC>& edit,
                 std::vector<PIXEL_YC>& temp, int index) {
    const int w = rng.Range(1, 200), h = rng.Range(1, 120);
    const int maxW = w + rng.Range(0, 5), maxH = h + rng.Range(0, 3);
    edit.resize(static_cast<size_t>(maxW) * maxH);
    temp.resize(edit.size());
    for (PIXEL_YC& p : edit)
        p = PIXEL_YC{static_cast<int16_t>(rng.Range(0, 4096)),
                     static_cast<int16_t>(rng.Range(-2048, 2048)),
                     static_cast<int16_t>(rng.Range(-2048, 2048))};
    hf.track[0] = rng.Range(0, 2);
    for (int i = 1; i <= 4; ++i) hf.track[static_cast<size_t>(i)] = rng.Range(-256, 256);
    hf.track[5] = rng.Range(0, 256);
    hf.track[6] = rng.Range(0, 3);
    hf.track[7] = rng.Range(0, 16);
    for (int i = 0; i < 4; ++i) hf.check[static_cast<size_t>(i)] = rng.Range(0, 3) == 0;
    FILTER_PROC_INFO info = MakeProcInfo(edit, temp, w, h, maxW, maxH);
    gSaving = rng.Range(0, 9) == 0;
    const int residues[4] = {4, 8, 12, 0};
    int r = Call2(reinterpret_cast<const void*>(hf.table->func_proc), hf.fp(), &info,
                  residues[index % 4]);
    if (r != 1) Fail("func_proc failed during the soak");
}

int SoakMode(const std::wstring& dll, int cycles, int framesPerCycle, int singleLoadFrames) {
    TestRng rng(20261220);
    std::vector<PIXEL_YC> edit, temp;
    size_t warm = 0;
    const int warmAt = cycles < 20 ? 0 : 10;
    const DWORD start = GetTickCount();
    for (int c = 0; c < cycles; ++c) {
        if (c == warmAt) warm = PrivateBytes();
        HostFilter hf;
        if (!LoadFilter(dll, hf)) return 1;
        for (int f = 0; f < framesPerCycle; ++f) RandomFrame(hf, rng, edit, temp, f);
        UnloadFilter(hf);
    }
    const size_t afterCycles = PrivateBytes();
    std::printf(
        "soak: %d load/unload cycles of %d frames: private bytes %zu KiB after cycle %d, %zu KiB "
        "at the end (%.1f s)\n",
        cycles, framesPerCycle, warm / 1024, warmAt, afterCycles / 1024,
        (GetTickCount() - start) / 1000.0);
    // What wine's loader keeps per load is well under 2 KiB; a runtime left
    // behind by each unload (the first frame's allocations of a statically
    // linked C++ runtime were 17 KiB) shows as steady growth per cycle.
    const double perCycle =
        cycles > warmAt ? (double(afterCycles) - double(warm)) / (cycles - warmAt) : 0.0;
    std::printf("soak: %.2f KiB per cycle\n", perCycle / 1024);
    if (perCycle > 4096) Fail("memory grows over load/unload cycles");

    HostFilter hf;
    if (!LoadFilter(dll, hf)) return 1;
    size_t singleWarm = 0;
    for (int f = 0; f < singleLoadFrames; ++f) {
        if (f == singleLoadFrames / 10) singleWarm = PrivateBytes();
        RandomFrame(hf, rng, edit, temp, f);
    }
    const size_t singleEnd = PrivateBytes();
    UnloadFilter(hf);
    std::printf(
        "soak: one load, %d frames: private bytes %zu KiB at frame %d, %zu KiB at the end\n",
        singleLoadFrames, singleWarm / 1024, singleLoadFrames / 10, singleEnd / 1024);
    if (singleEnd > singleWarm + 1024 * 1024) Fail("memory grows over frames of one load");
    std::printf("minihost soak: %d failure(s)\n", gFailures);
    return gFailures > 100 ? 100 : gFailures;
}

// --- bench mode -------------------------------------------------------------

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    static const double perTick = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1.0 / static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) * perTick;
}

// The yardstick of the frequency view in this build: a textbook radix-2
// transform (bit reversal, then log2 n stages of butterflies with twiddles
// from a table), in single precision, compiled plainly. Rows, then columns.
struct TextbookFft {
    int32_t n;
    std::vector<float> re, im, cosT, sinT;
    std::vector<int32_t> rev;
    explicit TextbookFft(int32_t size)
        : n(size), re(size), im(size), cosT(size / 2), sinT(size / 2), rev(size) {
        int32_t bits = 0;
        while ((1 << bits) < n) ++bits;
        for (int32_t i = 0; i < n; ++i) {
            int32_t r = 0;
            for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
            rev[static_cast<size_t>(i)] = r;
        }
        for (int32_t k = 0; k < n / 2; ++k) {
            cosT[static_cast<size_t>(k)] =
                static_cast<float>(std::cos(-2.0 * 3.14159265358979323846 * k / n));
            sinT[static_cast<size_t>(k)] =
                static_cast<float>(std::sin(-2.0 * 3.14159265358979323846 * k / n));
        }
    }
    // One transform of n values read and written with `stride` floats apart.
    void Run(float* xr, float* xi, size_t stride) {
        for (int32_t i = 0; i < n; ++i) {
            re[static_cast<size_t>(rev[static_cast<size_t>(i)])] = xr[i * stride];
            im[static_cast<size_t>(rev[static_cast<size_t>(i)])] = xi[i * stride];
        }
        for (int32_t half = 1; half < n; half *= 2) {
            const int32_t step = n / (2 * half);
            for (int32_t start = 0; start < n; start += 2 * half) {
                for (int32_t k = 0; k < half; ++k) {
                    const size_t a = static_cast<size_t>(start + k),
                                 b = a + static_cast<size_t>(half);
                    const float c = cosT[static_cast<size_t>(k * step)],
                                s = sinT[static_cast<size_t>(k * step)];
                    const float tr = re[b] * c - im[b] * s, ti = re[b] * s + im[b] * c;
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] += tr;
                    im[a] += ti;
                }
            }
        }
        for (int32_t i = 0; i < n; ++i) {
            xr[i * stride] = re[static_cast<size_t>(i)];
            xi[i * stride] = im[static_cast<size_t>(i)];
        }
    }
};

int32_t PowerOfTwoAtLeast(int32_t v) {
    int32_t p = 1;
    while (p < v) p *= 2;
    return p;
}

// Frames of the benchmarks' picture through func_proc, each after the memcpy
// that restores it, both timed in the same loop; prints the mean of each per
// frame. The host is saving meanwhile, so the plug-in leaves the title alone
// and the figure is the frame's work. `textbook` times the transform above on
// the frame's luma, zero-padded to the view's P x Q, in place of func_proc.
int BenchMode(const std::wstring& dll, const std::wstring& path, int w, int h, int frames) {
    if (w < 1 || h < 1 || w > 8192 || h > 8192 || frames < 1) {
        Fail("bench: size or frame count out of range");
        return 2;
    }
    const bool textbook = path == L"textbook";
    HostFilter hf;
    if (!textbook && !LoadFilter(dll, hf)) return 1;
    if (!textbook) {
        for (int i = 0; i < 8; ++i) hf.track[static_cast<size_t>(i)] = kBenchTracks[i];
        if (path == L"block") {
            hf.check[0] = 1;
        } else if (path == L"spectrum") {
            hf.check[2] = 1;
            hf.check[3] = 1;
        } else if (path != L"whole") {
            Fail("bench: path is whole, block, spectrum or textbook");
            return 2;
        }
    }
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<PIXEL_YC> pristine(pixels), edit(pixels), temp(pixels);
    FillBenchFrame(reinterpret_cast<int16_t*>(pristine.data()), w, h);
    edit = pristine;
    FILTER_PROC_INFO info = MakeProcInfo(edit, temp, w, h, w, h);
    info.editp = &info;
    gSaving = 1;
    const int32_t p = PowerOfTwoAtLeast(w), q = PowerOfTwoAtLeast(h);
    std::vector<float> mr, mi;
    TextbookFft rows(p), cols(q);
    auto run = [&]() {
        if (!textbook) {
            return Call2(reinterpret_cast<const void*>(hf.table->func_proc), hf.fp(), &info, 4);
        }
        mr.assign(static_cast<size_t>(p) * q, 0.0f);
        mi.assign(mr.size(), 0.0f);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                mr[static_cast<size_t>(y) * p + x] = edit[static_cast<size_t>(y) * w + x].y;
            }
        }
        for (int32_t y = 0; y < q; ++y) {
            rows.Run(&mr[static_cast<size_t>(y) * p], &mi[static_cast<size_t>(y) * p], 1);
        }
        for (int32_t x = 0; x < p; ++x) {
            cols.Run(&mr[static_cast<size_t>(x)], &mi[static_cast<size_t>(x)],
                     static_cast<size_t>(p));
        }
        return 1;
    };
    if (run() != 1) Fail("func_proc failed");  // buffers and tables
    double procSeconds = 0, copySeconds = 0;
    for (int f = 0; f < frames; ++f) {
        LARGE_INTEGER t0, t1, t2;
        QueryPerformanceCounter(&t0);
        std::memcpy(edit.data(), pristine.data(), pixels * sizeof(PIXEL_YC));
        QueryPerformanceCounter(&t1);
        const int r = run();
        QueryPerformanceCounter(&t2);
        if (r != 1) Fail("func_proc failed");
        copySeconds += Seconds(t0, t1);
        procSeconds += Seconds(t1, t2);
    }
    gSaving = 0;
    if (!textbook) UnloadFilter(hf);
    std::printf(
        "minihost bench %ls %dx%d: %d frames, %.0f ns per frame, memcpy %.0f ns per frame\n",
        path.c_str(), w, h, frames, procSeconds / frames * 1e9, copySeconds / frames * 1e9);
    return gFailures > 100 ? 100 : gFailures;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"check") == 0) return CheckMode(argv[2]);
    if (argc == 5 && std::wcscmp(argv[1], L"run") == 0) return RunMode(argv[2], argv[3], argv[4]);
    if (argc == 6 && std::wcscmp(argv[1], L"soak") == 0) {
        return SoakMode(argv[2], _wtoi(argv[3]), _wtoi(argv[4]), _wtoi(argv[5]));
    }
    if (argc == 7 && std::wcscmp(argv[1], L"bench") == 0) {
        return BenchMode(argv[2], argv[3], _wtoi(argv[4]), _wtoi(argv[5]), _wtoi(argv[6]));
    }
    std::printf(
        "usage: minihost check <folder> | run <dll> <cases> <out> | soak <dll> <cycles> <frames> "
        "<frames> | bench <dll> <whole|block|spectrum|textbook> <w> <h> <frames>\n");
    return 2;
}
