// The per-frame report of `process` (JSON or CSV by the file's extension)
// and the summary line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/media/io.h"
#include "cli/processor.h"
#include "cli/settings.h"

struct RunReport {
    std::string input;
    std::string output;
    FitMode mode = FitMode::kLeastSquares;
    std::vector<CarrierSpec> carriers;
    std::vector<std::string> fits;  // per carrier: how --auto removes it ("" for the plain fit)
    std::vector<std::vector<CarrierResult>> frames;  // [frame][carrier]
};

struct CarrierSummary {
    int64_t frames = 0;
    int64_t removedFrames = 0;
    double meanBefore = 0, meanAfter = 0;        // title readouts
    double meanFitBefore = 0, meanFitAfter = 0;  // least-squares amplitudes
    double dbRemoved = 0;                        // 20 log10(fit before / fit after), capped at 120
};

CarrierSummary Summarise(const RunReport& report, size_t carrier);
// Writes JSON when the file's name ends in .json, CSV for .csv, SVG for .svg,
// into `out` (opened before the run, so that an unusable folder stops it
// early); the caller commits it.
void WriteReport(const RunReport& report, OutputFile& out);
std::string ReportAsJson(const RunReport& report);
std::string ReportAsCsv(const RunReport& report);
// Per carrier over the clip: the amplitude before and after removal and the
// frequency removed, as an SVG picture.
std::string ReportAsSvg(const RunReport& report);
// One line: frames, and per carrier the readouts before/after and dB removed.
std::string SummaryLine(const RunReport& report);
// Refuses a report path whose extension is not .json, .csv or .svg.
void CheckReportPath(const std::string& path);
