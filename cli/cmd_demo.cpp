/*
 * Builds a synthetic clip with a known slanted carrier, runs detection, removal, rendering and
 * reporting on it, and sets what was found beside what was laid on. RunDemo drives the steps in a
 * fixed order, since each needs earlier results: the sample feeds the detector, the detected
 * carrier feeds the removal, and both feed the pictures and the report. Next to each frame the
 * sample keeps its luma without the carrier, which is the reference for the amplitudes measured
 * before and after removal. If no carrier is found the run ends with an exception, with sample.y4m
 * already written.
 */
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "analysis/fitting/carrier_fit.h"
#include "analysis/finding/carrier_record.h"
#include "cli/commands.h"
#include "cli/demo_scene.h"
#include "cli/media/errors.h"
#include "cli/processor.h"
#include "cli/report.h"
#include "cli/view_render.h"
#include "common/intops.h"

namespace {

// Also the divisor that turns the sums in DemoRemoval into means per frame, so the loops that add
// to them must cover exactly this many frames.
constexpr int kDemoFrames = 3;
constexpr double kNoiseCodes = 1.2;          // deviation of the sensor noise, 8-bit codes
constexpr double kCarrierAmplitude = 123.0;  // units: 3 % of the luma range
constexpr double kCarrierPhase = 0.7;

// The slanted carrier laid on the sample: period 8.74 px, stripes' normal at 53.1 degrees.
CarrierSpec TrueCarrier() {
    CarrierSpec c;
    c.hCoarse = 35;
    c.hFine = 40;
    c.vCoarse = 47;
    c.vFine = -32;
    return c;
}

double PeriodOf(int32_t hFreq, int32_t vFreq) { return PeriodOfSteps(hFreq, vFreq); }

double AngleOf(int32_t hFreq, int32_t vFreq) { return CarrierAngleDeg(hFreq, vFreq); }

uint8_t Code(double v) { return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

void WriteFile(const std::string& path, const void* data, size_t n) {
    std::unique_ptr<OutputFile> out = OutputFile::Open(path);
    // Commit comes last, so a Write that throws never reaches it.
    out->Write(data, n);
    out->Commit();
}

// Least-squares amplitude at the true frequency of (a - b) on the luma plane.
double CarrierLeft(const Y4mFrame& a, const std::vector<uint8_t>& base, const PictureFormat& f,
                   CarrierFreq freq, const AnalysisKernels& kernels) {
    // The frame's luma is packed at w samples a row, while the plane given to the fit has padded
    // rows, hence the two index formulas in the loop.
    const int32_t w = f.width, h = f.height, stride = PaddedWidth(w);
    // The vector starts zeroed, so the padding columns past w hold 0 rather than stray values.
    std::vector<int16_t> diff(static_cast<size_t>(stride) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            // Sixteenths of a code, the units of kCarrierAmplitude. The largest difference is 255
            // * 16 = 4080, which fits int16_t.
            diff[static_cast<size_t>(y) * stride + x] =
                static_cast<int16_t>((a.data[i] - base[i]) * 16);
        }
    }
    return FitCarrier(PlaneRef{diff.data(), w, h, stride}, freq, kernels)
        .amplitude;
}

// The sample: a landscape in 4:4:4, full range, with sensor noise and the
// carrier on luma, as frames and as the Y4M stream that holds them.
struct DemoSample {
    PictureFormat format;
    // With the carrier on. RemoveFromSample works on a copy, so these stay available as the
    // "before" side of the measurement and the pictures.
    std::vector<Y4mFrame> before;
    std::vector<std::vector<uint8_t>> base;  // luma without the carrier
    std::vector<uint8_t> stream;
};

// Fills one packed 4:4:4 frame at yp, which must have room for 3 * w * h bytes, and the w * h
// bytes of base. The carrier depends on x and y alone, so it stands still from frame to frame.
void LayFrame(const std::vector<float>& rgb, const CarrierSpec& truth, int32_t w, int32_t h,
              NoiseSource& noise, uint8_t* yp, std::vector<uint8_t>& base) {
    // Phase advance in radians per pixel across and down.
    const double wx = truth.HFreq() * kFreqStep, wy = truth.VFreq() * kFreqStep;
    const size_t n = static_cast<size_t>(w) * h;
    uint8_t* cbp = yp + n;
    uint8_t* crp = cbp + n;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            // Noise is drawn once for luma and shared by base and yp, so the two differ only by
            // the carrier and by rounding and clamping. A second draw here would put noise into
            // what CarrierLeft measures.
            const double luma = 0.299 * r + 0.587 * g + 0.114 * b + kNoiseCodes * noise.Normal();
            const double carrier =
                kCarrierAmplitude / 16.0 * std::cos(wx * x + wy * y + kCarrierPhase);
            base[i] = Code(luma);
            yp[i] = Code(luma + carrier);
            // Chroma is centred on 128 and gets half the luma noise. Its weights sum to zero, so a
            // grey of 100 gives 128 - 16.87 - 33.13 + 50 = 128 before noise.
            cbp[i] = Code(128 - 0.168736 * r - 0.331264 * g + 0.5 * b +
                          0.5 * kNoiseCodes * noise.Normal());
            crp[i] = Code(128 + 0.5 * r - 0.418688 * g - 0.081312 * b +
                          0.5 * kNoiseCodes * noise.Normal());
        }
    }
}

DemoSample MakeSample(int32_t w, int32_t h, int64_t seed, const CarrierSpec& truth) {
    const std::vector<float> rgb = RenderLandscape(w, h, static_cast<uint32_t>(seed));
    DemoSample s;
    s.format.width = w;
    s.format.height = h;
    s.format.chroma = Chroma::k444;
    Y4mHeader header = MakeY4mHeader(s.format, "FULL");
    // Goes in just ahead of the last token, so the header must already hold at least one.
    header.tokens.insert(header.tokens.end() - 1, "XYSCSS=444");
    s.before.resize(kDemoFrames);
    s.base.resize(kDemoFrames);
    // One source serves all frames: the landscape repeats, but each frame continues the noise
    // sequence instead of restarting it.
    NoiseSource noise(static_cast<uint64_t>(seed));
    for (int k = 0; k < kDemoFrames; ++k) {
        s.before[k].data.resize(s.format.FrameBytes());
        s.base[k].resize(static_cast<size_t>(w) * h);
        LayFrame(rgb, truth, w, h, noise, s.before[k].data.data(), s.base[k]);
    }
    // The stream is the header line, then for each frame the marker FRAME with a newline and the
    // raw Y, Cb and Cr planes.
    const std::string line = header.Serialize();
    s.stream.insert(s.stream.end(), line.begin(), line.end());
    for (const Y4mFrame& f : s.before) {
        s.stream.insert(s.stream.end(), {'F', 'R', 'A', 'M', 'E', '\n'});
        s.stream.insert(s.stream.end(), f.data.begin(), f.data.end());
    }
    return s;
}

// detect, as `velmora detect sample.y4m` does; the true and the found carrier
// printed.
DetectedCarrier DetectInSample(const DemoSample& s, const std::string& dir,
                               const CarrierSpec& truth, const AnalysisKernels& kernels) {
    // Reads the serialized stream rather than the frames in memory, so the Y4M reader is exercised
    // too.
    std::unique_ptr<MediaInput> in =
        MediaInput::FromStream(InputStream::FromBytes(s.stream, "sample.y4m"));
    // Searches channel 0, where LayFrame put the carrier, and asks for one carrier at most.
    const std::vector<DetectedCarrier> found = RunDetector(*in, kernels, 0, kDemoFrames, 1, true);
    std::printf("velmora demo: %dx%d landscape (%s), %d frames, a slanted carrier on luma\n",
                s.format.width, s.format.height, (dir + "sample.y4m").c_str(), kDemoFrames);
    std::printf(
        "  true : hCoarse %d hFine %d vCoarse %d vFine %d (hFreq %d, vFreq %d), period %.2f px, "
        "angle %.1f "
        "deg, amplitude %.1f\n",
        truth.hCoarse, truth.hFine, truth.vCoarse, truth.vFine, truth.HFreq(), truth.VFreq(),
        PeriodOf(truth.HFreq(), truth.VFreq()), AngleOf(truth.HFreq(), truth.VFreq()),
        kCarrierAmplitude);
    // Checked after the true carrier is printed, so a failed run still shows what should have been
    // found. It also guards found[0] below.
    if (found.empty()) {
        std::printf("  found: no carrier\n");
        throw CliError("demo: the detector found no carrier in the sample");
    }
    const DetectedCarrier& f = found[0];
    std::printf(
        "  found: hCoarse %d hFine %d vCoarse %d vFine %d (hFreq %d, vFreq %d), period %.2f px, "
        "angle %.1f "
        "deg, amplitude %.1f, confidence %.2f\n",
        f.hCoarse, f.hFine, f.vCoarse, f.vFine, f.hFreq, f.vFreq, f.periodPx, f.angleDeg,
        f.amplitude, f.confidence);
    return f;
}

// process, as `velmora process --auto` does, and the carrier measured before
// and after at the true frequency against the sample without it.
struct DemoRemoval {
    ProcessPlan plan;
    RunReport report;
    std::vector<Y4mFrame> after;
    // laid and left are amplitude sums over the frames, divided by kDemoFrames only when shown; db
    // comes from their ratio, which is the same for sums and means.
    double laid = 0, left = 0, db = 0;
};

DemoRemoval RemoveFromSample(const DemoSample& s, const DetectedCarrier& f,
                             const CarrierSpec& truth, const KernelContext& kernels) {
    DemoRemoval r;
    // Removal uses the detected carrier, not the true one, so an error in detection shows up as
    // carrier left behind.
    r.plan.carriers = {ToCarrierSpec(f, CarrierSpec{})};
    r.plan.measure = true;
    FrameWorker worker(r.plan, kernels);
    r.report.input = "sample.y4m";
    r.report.output = "(in memory)";
    r.report.carriers = r.plan.carriers;
    // A deep copy: Y4mPicture below wraps this buffer and the worker changes it in place, leaving
    // s.before as it was.
    r.after = s.before;
    const CarrierFreq trueFreq{truth.HFreq(), truth.VFreq()};
    for (int k = 0; k < kDemoFrames; ++k) {
        Y4mPicture picture(s.format, r.after[k].data.data());
        std::vector<CarrierResult> results;
        worker.Process(picture, &results);
        r.report.frames.push_back(results);
        r.laid += CarrierLeft(s.before[k], s.base[k], s.format, trueFreq, kernels.analysis);
        r.left += CarrierLeft(r.after[k], s.base[k], s.format, trueFreq, kernels.analysis);
    }
    // An amplitude ratio, so 20 * log10: sums of 369 laid and 3.69 left give 40 dB. With nothing
    // left the ratio has no value, and 120 stands in for it.
    r.db = r.left > 0 ? 20.0 * std::log10(r.laid / r.left) : 120.0;
    std::printf(
        "  removed: %.1f dB of the carrier (amplitude %.2f laid on, %.2f left, measured at the "
        "true "
        "frequency against the sample without it)\n",
        r.db, r.laid / kDemoFrames, r.left / kDemoFrames);
    return r;
}

// The five pictures of frame 0.
void WritePictures(const std::string& dir, DemoSample& s, DemoRemoval& r,
                   const DetectedCarrier& f, const KernelContext& kernels) {
    const int32_t w = s.format.width, h = s.format.height;
    Y4mPicture beforePic(s.format, s.before[0].data.data());
    Y4mPicture afterPic(s.format, r.after[0].data.data());
    auto writePicture = [&](const std::string& name, const YcImage& image) {
        const std::vector<uint8_t> png = EncodePng(YcToPng(image, 8));
        WriteFile(dir + name, png.data(), png.size());
    };
    auto plain = [&](PictureAccess& p) {
        YcImage image;
        image.width = w;
        image.height = h;
        image.pixels.resize(static_cast<size_t>(w) * h);
        p.LoadYc(0, image.pixels.data(), w);
        return image;
    };
    writePicture("before.png", plain(beforePic));
    writePicture("after.png", plain(afterPic));
    ViewSettings period;
    period.showPeriod = true;
    ViewSettings spectrum;
    spectrum.showFrequency = true;
    // A cosine at (h, v) equals one at (-h, -v), so only the relation of the signs counts: equal
    // signs give 0, opposite signs 1, and zero counts as positive. For instance (5, -3) gives 1
    // and (-5, -3) gives 0.
    spectrum.quadrant = (f.hFreq >= 0) == (f.vFreq >= 0) ? 0 : 1;
    spectrum.sensitivity = 10;
    const std::vector<CarrierSpec>& carriers = r.plan.carriers;
    // One worker is shared by the three views below, all rendered from the frame that still has
    // its carrier.
    FrameWorker viewWorker(ProcessPlan{carriers, kMethodLeastSquares, false, {}}, kernels);
    ViewRenderer removed{ViewKind::kRemoved, carriers[0], ViewSettings{}, &viewWorker, 0, true};
    writePicture("removed.png", removed.Render(beforePic));
    ViewRenderer spec{ViewKind::kSpectrum, carriers[0], spectrum, &viewWorker, 0, true};
    writePicture("spectrum.png", spec.Render(beforePic));
    ViewRenderer per{ViewKind::kPeriod, carriers[0], period, &viewWorker, 0, true};
    writePicture("period.png", per.Render(beforePic));
}

// report.json: the run's report with the true and the found carrier and the
// measured removal.
void WriteDemoReport(const std::string& dir, const DemoRemoval& r, const CarrierSpec& truth,
                     const DetectedCarrier& f) {
    // Starts from the same JSON as an ordinary run and edits it: the input gets its real path, and
    // the output entry goes because the cleaned frames were never written as a stream.
    nlohmann::json j = nlohmann::json::parse(ReportAsJson(r.report));
    j["input"] = dir + "sample.y4m";
    j.erase("output");
    j["true"] = {{"channel", "y"},
                 {"hCoarse", truth.hCoarse},
                 {"hFine", truth.hFine},
                 {"vCoarse", truth.vCoarse},
                 {"vFine", truth.vFine},
                 {"hFreq", truth.HFreq()},
                 {"vFreq", truth.VFreq()},
                 {"periodPx", PeriodOf(truth.HFreq(), truth.VFreq())},
                 {"angleDeg", AngleOf(truth.HFreq(), truth.VFreq())},
                 {"amplitude", kCarrierAmplitude}};
    j["found"] = {{"channel", ChannelName(f.channel)},
                  {"hCoarse", f.hCoarse},
                  {"hFine", f.hFine},
                  {"vCoarse", f.vCoarse},
                  {"vFine", f.vFine},
                  {"hFreq", f.hFreq},
                  {"vFreq", f.vFreq},
                  {"periodPx", f.periodPx},
                  {"angleDeg", f.angleDeg},
                  {"amplitude", f.amplitude},
                  {"confidence", f.confidence}};
    j["carrierLaid"] = r.laid / kDemoFrames;
    j["carrierLeft"] = r.left / kDemoFrames;
    j["dbRemoved"] = r.db;
    // With the replace handler, bytes that are not valid UTF-8, as a folder name may contain,
    // become replacement characters; the default handler would throw.
    const std::string text = j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    WriteFile(dir + "report.json", text.data(), text.size());
}

}  // namespace

// The sample is made and written, then found, cleaned, shown and reported.
int RunDemo(const DemoOptions& o, const KernelContext& kernels) {
    // Both sizes are checked before they are narrowed to int32_t.
    CheckRange("--width", o.width, IntRange{64, 4096});
    CheckRange("--height", o.height, IntRange{64, 4096});
    const int32_t w = static_cast<int32_t>(o.width), h = static_cast<int32_t>(o.height);
    std::error_code ec;
    // A folder that already exists is no error here; ec is set only when the folder cannot be
    // made.
    std::filesystem::create_directories(o.out, ec);
    if (ec) throw CliError("cannot make the demo folder '" + o.out + "': " + ec.message());
    const std::string dir = o.out + "/";
    const CarrierSpec truth = TrueCarrier();
    DemoSample sample = MakeSample(w, h, o.seed, truth);
    // Written before detection, so the sample is there to look at even if the detector finds
    // nothing.
    WriteFile(dir + "sample.y4m", sample.stream.data(), sample.stream.size());
    const DetectedCarrier f = DetectInSample(sample, dir, truth, kernels.analysis);
    DemoRemoval removal = RemoveFromSample(sample, f, truth, kernels);
    WritePictures(dir, sample, removal, f, kernels);
    WriteDemoReport(dir, removal, truth, f);
    std::printf(
        "  wrote %sbefore.png, after.png, removed.png, spectrum.png, period.png, report.json\n",
        dir.c_str());
    return kExitOk;
}
