/*
 * Builds the one static record that describes the filter to the host: its texts, slider and
 * checkbox tables, and the callbacks for processing and exit. The record stores pointers, not
 * copies, so the arrays here have static storage. Table positions are a contract with
 * ProcessFrame, which reads values by index.
 */
#include "shell/descriptor.h"

#include "shell/callbacks.h"
#include "version.h"

// Texts are cp932 byte strings written as escapes, so the source stays ASCII and
// no compiler re-encodes them (several contain the byte 0x5C).
const char kFilterName[] = "\x83\x72\x81\x5b\x83\x67\x83\x6d\x83\x43\x83\x59\x92\xe1\x8c\xb8";
const char kInformation[] =
    "\x83\x72\x81\x5b\x83\x67\x83\x6d\x83\x43\x83\x59\x92\xe1\x8c\xb8 (Velmora) " VELMORA_VERSION;
const char kModuleFileName[] = "velmora.auf";

char gDisplayName[kDisplayNameSize] =
    "\x83\x72\x81\x5b\x83\x67\x83\x6d\x83\x43\x83\x59\x92\xe1\x8c\xb8";

namespace {

char kTrackCh[] = "CH";
// A \x escape takes in every hex digit that follows, so text starting with 0-9 or a-f after one
// needs a separate literal.
char kTrackHCoarse[] = "H\x91\x65";             // H粗
char kTrackHFine[] = "H\x94\xf7";               // H微
char kTrackVCoarse[] = "V\x91\x65";             // V粗
char kTrackVFine[] = "V\x94\xf7";               // V微
char kTrackThreshold[] = "\xe8\x87\x92\x6c";    // 閾値
char kTrackQuadrant[] = "\x8f\xdb\x8c\xc0";     // 象限
char kTrackSensitivity[] = "\x8a\xb4\x93\x78";  // 感度

char kCheckPerBlock[] =
    "\x83\x75\x83\x8d\x83\x62\x83\x4e\x96\x88\x82\xc9\x8f\x88\x97\x9d";  // ブロック毎に処理
char kCheckPeriod[] = "\x8e\xfc\x8a\xfa\x95\x5c\x8e\xa6";                // 周期表示
char kCheckFrequency[] = "\x8e\xfc\x94\x67\x90\x94\x95\x5c\x8e\xa6";     // 周波数表示
char kCheckPhase[] = "\x88\xca\x91\x8a\x82\xe0\x95\x5c\x8e\xa6\x82\xb7\x82\xe9";  // 位相も表示する

char* gTrackNames[8] = {kTrackCh,    kTrackHCoarse,   kTrackHFine,    kTrackVCoarse,
                        kTrackVFine, kTrackThreshold, kTrackQuadrant, kTrackSensitivity};
// Entry i of the default, minimum and maximum tables belongs to gTrackNames[i]; a new slider needs
// all four, and track_n.
int32_t gTrackDefault[8] = {0, 0, 0, 0, 0, 4, 0, 8};
int32_t gTrackMin[8] = {0, -256, -256, -256, -256, 0, 0, 0};
// The CH limit of 2 matches the three components, 0 to 2, that the conversion kernels index.
int32_t gTrackMax[8] = {2, 256, 256, 256, 256, 256, 3, 16};

char* gCheckNames[4] = {kCheckPerBlock, kCheckPeriod, kCheckFrequency, kCheckPhase};
int32_t gCheckDefault[4] = {0, 0, 0, 0};

aviutl::FILTER_DLL MakeDescriptor() {
    // Zeroed first, so fields not assigned below are null or 0.
    aviutl::FILTER_DLL d{};
    d.flag = aviutl::FILTER_FLAG_EX_INFORMATION;
    d.x = 0;
    d.y = 0;
    d.name = gDisplayName;
    d.track_n = 8;
    d.track_name = gTrackNames;
    d.track_default = gTrackDefault;
    d.track_s = gTrackMin;
    d.track_e = gTrackMax;
    d.check_n = 4;
    d.check_name = gCheckNames;
    d.check_default = gCheckDefault;
    d.func_proc = ProcessFrame;
    d.func_init = nullptr;
    d.func_exit = ReleaseBuffers;
    d.func_update = nullptr;
    d.func_WndProc = nullptr;
    // The field is a plain char pointer but the text is const, so nothing may write through it.
    d.information = const_cast<char*>(kInformation);
    return d;
}

aviutl::FILTER_DLL gDescriptor = MakeDescriptor();

}  // namespace

aviutl::FILTER_DLL* FilterDescriptor() { return &gDescriptor; }
