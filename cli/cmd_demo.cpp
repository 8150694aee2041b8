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
    out->Write(data, n);
    out->Commit();
}

// Least-squares amplitude at the true frequency of (a - b) on the luma plane.
double CarrierLeft(const Y4mFrame& a, const std::vector<uint8_t>& base, const PictureFormat& f,
                   CarrierFreq freq) {
    const int32_t w = f.width, h = f.height, stride = PaddedWidth(w);
    std::vector<int16_t> diff(static_cast<size_t>(stride) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            diff[static_cast<size_t>(y) * stride + x] =
                static_cast<int16_t>((a.data[i] - base[i]) * 16);
        }
    }
    return FitCarrier(PlaneRef{diff.data(), w, h, stride}, freq).amplitude;
}

}  // namespace

int RunDemo(const DemoOptions& o) {
    CheckRange("--width", o.width, IntRange{64, 4096});
    CheckRange("--height", o.height, IntRange{64, 4096});
    const int32_t w = static_cast<int32_t>(o.width), h = static_cast<int32_t>(o.height);
    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    if (ec) throw CliError("cannot make the demo folder '" + o.out + "': " + ec.message());
    const std::string dir = o.out + "/";

    // The sample: a landscape in 4:4:4, full range, with sensor noise and
    // the carrier on luma.
    const std::vector<float> rgb = RenderLandscape(w, h, static_cast<uint32_t>(o.seed));
    const CarrierSpec truth = TrueCarrier();
    const double wx = truth.HFreq() * kFreqStep, wy = truth.VFreq() * kFreqStep;
    PictureFormat format;
    format.width = w;
    format.height = h;
    format.chroma = Chroma::k444;
    Y4mHeader header = MakeY4mHeader(format, "FULL");
    header.tokens.insert(header.tokens.end() - 1, "XYSCSS=444");
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<Y4mFrame> before(kDemoFrames);
    std::vector<std::vector<uint8_t>> base(kDemoFrames);  // luma without the carrier
    NoiseSource noise(static_cast<uint64_t>(o.seed));
    for (int k = 0; k < kDemoFrames; ++k) {
        before[k].data.resize(format.FrameBytes());
        base[k].resize(n);
        uint8_t* yp = before[k].data.data();
        uint8_t* cbp = yp + n;
        uint8_t* crp = cbp + n;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
                const double luma =
                    0.299 * r + 0.587 * g + 0.114 * b + kNoiseCodes * noise.Normal();
                const double carrier =
                    kCarrierAmplitude / 16.0 * std::cos(wx * x + wy * y + kCarrierPhase);
                base[k][i] = Code(luma);
                yp[i] = Code(luma + carrier);
                cbp[i] = Code(128 - 0.168736 * r - 0.331264 * g + 0.5 * b +
                              0.5 * kNoiseCodes * noise.Normal());
                crp[i] = Code(128 + 0.5 * r - 0.418688 * g - 0.081312 * b +
                              0.5 * kNoiseCodes * noise.Normal());
            }
        }
    }
    std::vector<uint8_t> stream;
    {
        const std::string line = header.Serialize();
        stream.insert(stream.end(), line.begin(), line.end());
        for (const Y4mFrame& f : before) {
            stream.insert(stream.end(), {'F', 'R', 'A', 'M', 'E', '\n'});
            stream.insert(stream.end(), f.data.begin(), f.data.end());
        }
    }
    WriteFile(dir + "sample.y4m", stream.data(), stream.size());

    // detect, as `velmora detect sample.y4m` does.
    std::unique_ptr<MediaInput> in =
        MediaInput::FromStream(InputStream::FromBytes(stream, "sample.y4m"));
    const std::vector<DetectedCarrier> found = RunDetector(*in, 0, kDemoFrames, 1, true);
    std::printf("velmora demo: %dx%d landscape (%s), %d frames, a slanted carrier on luma\n", w, h,
                (dir + "sample.y4m").c_str(), kDemoFrames);
    std::printf(
        "  true : hCoarse %d hFine %d vCoarse %d vFine %d (hFreq %d, vFreq %d), period %.2f px, "
        "angle %.1f "
        "deg, amplitude %.1f\n",
        truth.hCoarse, truth.hFine, truth.vCoarse, truth.vFine, truth.HFreq(), truth.VFreq(),
        PeriodOf(truth.HFreq(), truth.VFreq()), AngleOf(truth.HFreq(), truth.VFreq()),
        kCarrierAmplitude);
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

    // process, as `velmora process --auto` does.
    ProcessPlan plan;
    plan.carriers = {ToCarrierSpec(f, CarrierSpec{})};
    plan.measure = true;
    FrameWorker worker(plan);
    RunReport report;
    report.input = "sample.y4m";
    report.output = "(in memory)";
    report.carriers = plan.carriers;
    std::vector<Y4mFrame> after = before;
    double left = 0, laid = 0;
    const CarrierFreq trueFreq{truth.HFreq(), truth.VFreq()};
    for (int k = 0; k < kDemoFrames; ++k) {
        Y4mPicture picture(format, after[k].data.data());
        std::vector<CarrierResult> results;
        worker.Process(picture, &results);
        report.frames.push_back(results);
        laid += CarrierLeft(before[k], base[k], format, trueFreq);
        left += CarrierLeft(after[k], base[k], format, trueFreq);
    }
    const double db = left > 0 ? 20.0 * std::log10(laid / left) : 120.0;
    std::printf(
        "  removed: %.1f dB of the carrier (amplitude %.2f laid on, %.2f left, measured at the "
        "true "
        "frequency against the sample without it)\n",
        db, laid / kDemoFrames, left / kDemoFrames);

    // The five pictures of frame 0.
    Y4mPicture beforePic(format, before[0].data.data());
    Y4mPicture afterPic(format, after[0].data.data());
    auto writePicture = [&](const std::string& name, const YcImage& image) {
        const std::vector<uint8_t> png = EncodePng(YcToPng(image, 8));
        WriteFile(dir + name, png.data(), png.size());
    };
    auto plain = [&](PictureAccess& p) {
        YcImage image;
        image.width = w;
        image.height = h;
        image.pixels.resize(n);
        p.LoadYc(0, image.pixels.data(), w);
        return image;
    };
    writePicture("before.png", plain(beforePic));
    writePicture("after.png", plain(afterPic));
    ViewSettings period;
    period.showPeriod = true;
    ViewSettings spectrum;
    spectrum.showFrequency = true;
    spectrum.quadrant = (f.hFreq >= 0) == (f.vFreq >= 0) ? 0 : 1;
    spectrum.sensitivity = 10;
    {
        FrameWorker viewWorker(ProcessPlan{plan.carriers, FitMode::kLeastSquares, false, {}});
        ViewRenderer removed{
            ViewKind::kRemoved, plan.carriers[0], ViewSettings{}, &viewWorker, 0, true};
        writePicture("removed.png", removed.Render(beforePic));
        ViewRenderer spec{ViewKind::kSpectrum, plan.carriers[0], spectrum, &viewWorker, 0, true};
        writePicture("spectrum.png", spec.Render(beforePic));
        ViewRenderer per{ViewKind::kPeriod, plan.carriers[0], period, &viewWorker, 0, true};
        writePicture("period.png", per.Render(beforePic));
    }

    nlohmann::json j = nlohmann::json::parse(ReportAsJson(report));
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
    j["carrierLaid"] = laid / kDemoFrames;
    j["carrierLeft"] = left / kDemoFrames;
    j["dbRemoved"] = db;
    const std::string text = j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    WriteFile(dir + "report.json", text.data(), text.size());
    std::printf(
        "  wrote %sbefore.png, after.png, removed.png, spectrum.png, period.png, report.json\n",
        dir.c_str());
    return kExitOk;
}
