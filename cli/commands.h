// The subcommands of `velmora`, each a plain function over its options.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/finding/detect_planes.h"
#include "analysis/kernel_context.h"
#include "cli/media/media.h"
#include "cli/settings.h"

// Flags shared by process and view: the carriers and the plug-in's view
// settings. `given` records which frequency flags were on the command line.
struct CarrierOptions {
    std::string channel = "y";
    bool givenChannel = false;  // --auto searches every channel unless --channel was given
    int64_t hCoarse = 0, hFine = 0, vCoarse = 0, vFine = 0, hFreq = 0, vFreq = 0;
    bool givenHCoarse = false, givenHFine = false, givenVCoarse = false, givenVFine = false;
    bool givenHFreq = false, givenVFreq = false;
    int64_t threshold = 4;
    bool perBlock = false;
    std::vector<std::string> carriers;
    bool autoDetect = false;
    int64_t autoFrames = 10;
    bool givenAutoFrames = false;
    int64_t autoMax = 3;
    bool keepTexture = false;  // --auto also takes patterns that look like picture texture
    int64_t quadrant = 0;
    int64_t sensitivity = 8;
    bool showPeriod = false;
    bool showFrequency = false;
    bool showPhase = false;
    bool exact = false;
    // --auto on real captures (process only): the fit (auto, whole, local),
    // the fields (auto, on, off) and frame-by-frame tracking.
    std::string fit = "auto";
    std::string fields = "auto";
    bool noTrack = false;
};

struct ProcessOptions {
    std::string input;
    std::string output;
    CarrierOptions carrier;
    int64_t threads = 0;  // 0: all cores
    bool quiet = false;
    std::string report;
    std::vector<std::string> map;  // --map, ffmpeg's stream specifiers
};

struct DetectOptions {
    std::string input;
    std::string channel = "y";
    int64_t frames = 10;
    int64_t maxCarriers = 3;
    bool json = false;
    bool keepTexture = false;
    std::vector<std::string> map;
};

struct ViewOptions {
    std::string kind;  // period, spectrum, removed
    std::string input;
    std::string output;
    CarrierOptions carrier;
    int64_t frame = 0;  // picture written to a PNG
    double gain = 0;    // removed view; 0 = automatic
    bool quiet = false;
    std::vector<std::string> map;
};

struct DemoOptions {
    std::string out = "velmora-demo";
    int64_t width = 960;
    int64_t height = 540;
    int64_t seed = 1;
};

// Each command runs every kernel on `kernels` (the context the tool picked
// once its --cpu was applied).
int RunProcess(const ProcessOptions& options, const KernelContext& kernels);
int RunDetect(const DetectOptions& options, const KernelContext& kernels);
int RunView(const ViewOptions& options, const KernelContext& kernels);
int RunDemo(const DemoOptions& options, const KernelContext& kernels);

// The carriers named by the flags (top-level frequency flags and every
// --carrier), ranges checked. Does not run the detector.
std::vector<CarrierSpec> ResolveCarriers(const CarrierOptions& options);
ViewSettings ResolveViewSettings(const CarrierOptions& options);

// The frequency view is drawn for planes up to kSpectrumSamples samples
// (4096x2304; about 32 bytes a sample); larger ones are refused before it.
constexpr int64_t kSpectrumSamples = int64_t{4096} * 2304;

// Runs the detector over up to `frames` frames of one channel. keepFrames:
// they are prefetched whole, to be processed afterwards (as many as fit in
// 768 MB, at least one); else each is read,
// its analysis window kept, and let go (memory: one frame, not `frames`).
// strict: a read error among those frames is thrown; otherwise it is left
// for the reader to meet again (keepFrames only). threads: frames
// transformed at once (0: DefaultThreads()); the result does not depend on
// it. `used` receives the number of frames analysed.
std::vector<DetectedCarrier> RunDetector(MediaInput& input, const AnalysisKernels& kernels,
                                         int32_t channel, size_t frames,
                                         int maxCarriers, bool strict, int threads = 0,
                                         bool keepTexture = false, bool keepFrames = true,
                                         size_t* used = nullptr);
// DetectorAddFrame on each plane in order, the transforms on up to `threads`
// threads at once (0: DefaultThreads()); the same sums as one thread's.
void DetectorAddFrames(DetectorState* d, const std::vector<PlaneRef>& planes, int threads);
CarrierSpec ToCarrierSpec(const DetectedCarrier& found, const CarrierSpec& defaults);

// Throws CliError when a carrier's channel has no plane in the input (mono
// or gray input and a cb/cr carrier).
void CheckChannelPresent(const MediaInput& input, int32_t channel, const std::string& what);

// The end of a run over `in` whose frames were `done` ("written",
// "analysed"): a warning naming where the damage the readers met began (and
// how many pictures could not be decoded), or that the input held no frames;
// kExitDamaged after damage, else kExitOk. Warnings are printed even when quiet.
int FinishRun(const MediaInput& in, const std::string& done);
void Warn(const std::string& text);

// Worker threads for --threads 0.
int DefaultThreads();
// The frame workers for --threads (0: DefaultThreads()), fewer on pictures so
// large that their planes would take more than about 1 GB (10 on 7680x4320
// 4:2:0).
int FrameWorkers(int64_t requested, const PictureFormat& format);

// What a failed run leaves, for the end of its message: "; nothing was written
// to NAME" for a file (the temporary is removed), else how many whole frames
// went to stdout or into numbered pictures (out == nullptr).
class OutputFile;
std::string WrittenSoFar(const OutputFile* out, int64_t frames);
