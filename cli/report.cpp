#include "cli/report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/media/errors.h"
#include "cli/media/io.h"

namespace {

double Decibels(double before, double after) {
    if (before <= 0.0) return 0.0;
    if (after <= before * 1e-6) return 120.0;
    return 20.0 * std::log10(before / after);
}

std::string Fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

}  // namespace

CarrierSummary Summarise(const RunReport& report, size_t carrier) {
    CarrierSummary s;
    for (const std::vector<CarrierResult>& frame : report.frames) {
        if (carrier >= frame.size()) continue;
        const CarrierResult& r = frame[carrier];
        ++s.frames;
        s.removedFrames += r.removed ? 1 : 0;
        s.meanBefore += r.before;
        s.meanAfter += r.after;
        s.meanFitBefore += r.fitBefore;
        s.meanFitAfter += r.fitAfter;
    }
    if (s.frames > 0) {
        const double n = static_cast<double>(s.frames);
        s.meanBefore /= n;
        s.meanAfter /= n;
        s.meanFitBefore /= n;
        s.meanFitAfter /= n;
    }
    s.dbRemoved = Decibels(s.meanFitBefore, s.meanFitAfter);
    return s;
}

void CheckReportPath(const std::string& path) {
    const std::string ext = PathExtension(path);
    if (ext != ".json" && ext != ".csv") {
        throw CliError("--report " + path + ": the file name must end in .json or .csv");
    }
}

std::string ReportAsJson(const RunReport& report) {
    using nlohmann::json;
    json j;
    j["input"] = report.input;
    j["output"] = report.output;
    j["fit"] = report.mode == FitMode::kExact ? "exact" : "least-squares";
    json carriers = json::array();
    for (const CarrierSpec& c : report.carriers) {
        carriers.push_back({{"channel", ChannelName(c.channel)},
                            {"hCoarse", c.hCoarse},
                            {"hFine", c.hFine},
                            {"vCoarse", c.vCoarse},
                            {"vFine", c.vFine},
                            {"hFreq", c.HFreq()},
                            {"vFreq", c.VFreq()},
                            {"threshold", c.threshold},
                            {"perBlock", c.perBlock}});
    }
    j["carriers"] = carriers;
    json frames = json::array();
    for (size_t f = 0; f < report.frames.size(); ++f) {
        json list = json::array();
        for (const CarrierResult& r : report.frames[f]) {
            list.push_back({{"before", r.before},
                            {"after", r.after},
                            {"fitBefore", r.fitBefore},
                            {"fitAfter", r.fitAfter},
                            {"removed", r.removed}});
        }
        frames.push_back({{"frame", f}, {"carriers", list}});
    }
    j["frames"] = frames;
    json summary = json::array();
    for (size_t k = 0; k < report.carriers.size(); ++k) {
        const CarrierSummary s = Summarise(report, k);
        summary.push_back({{"carrier", k},
                           {"frames", s.frames},
                           {"removedFrames", s.removedFrames},
                           {"meanBefore", s.meanBefore},
                           {"meanAfter", s.meanAfter},
                           {"meanFitBefore", s.meanFitBefore},
                           {"meanFitAfter", s.meanFitAfter},
                           {"dbRemoved", s.dbRemoved}});
    }
    j["summary"] = summary;
    // File names are bytes, not necessarily UTF-8: invalid sequences become U+FFFD.
    return j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string ReportAsCsv(const RunReport& report) {
    std::string out = "frame,carrier,channel,hFreq,vFreq,before,after,fitBefore,fitAfter,removed\n";
    for (size_t f = 0; f < report.frames.size(); ++f) {
        for (size_t k = 0; k < report.frames[f].size(); ++k) {
            const CarrierResult& r = report.frames[f][k];
            const CarrierSpec& c = report.carriers[k];
            out += std::to_string(f) + "," + std::to_string(k) + "," + ChannelName(c.channel) +
                   "," + std::to_string(c.HFreq()) + "," + std::to_string(c.VFreq()) + "," +
                   std::to_string(r.before) + "," + std::to_string(r.after) + "," +
                   Fixed(r.fitBefore, 3) + "," + Fixed(r.fitAfter, 3) + "," +
                   (r.removed ? "1" : "0") + "\n";
        }
    }
    return out;
}

void WriteReport(const RunReport& report, OutputFile& out) {
    CheckReportPath(out.Name());
    const std::string text =
        PathExtension(out.Name()) == ".json" ? ReportAsJson(report) : ReportAsCsv(report);
    out.Write(text.data(), text.size());
}

std::string SummaryLine(const RunReport& report) {
    std::string line = "velmora: " + std::to_string(report.frames.size()) + " frame" +
                       (report.frames.size() == 1 ? "" : "s");
    for (size_t k = 0; k < report.carriers.size(); ++k) {
        const CarrierSummary s = Summarise(report, k);
        line += "; carrier " + std::to_string(k + 1) + " (" + DescribeCarrier(report.carriers[k]) +
                "): amplitude " + Fixed(s.meanBefore, 1) + " -> " + Fixed(s.meanAfter, 1) +
                " (title readout), fit " + Fixed(s.meanFitBefore, 2) + " -> " +
                Fixed(s.meanFitAfter, 2) + ", " + Fixed(s.dbRemoved, 1) + " dB removed, on " +
                std::to_string(s.removedFrames) + "/" + std::to_string(s.frames) + " frames";
    }
    return line;
}
