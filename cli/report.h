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
    RemovalMethod mode = kMethodLeastSquares;
    std::vector<CarrierSpec> carriers;
    std::vector<std::string> fits;  // per carrier: how --auto removes it ("" for the plain fit)
    std::vector<std::vector<CarrierResult>> frames;  // [frame][carrier]
};

struct CarrierSummary {
    int64_t frames = 0;
    int64_t removedFrames = 0;
    double meanBefore = 0, meanAfter = 0;        // title readouts
    double meanFitBefore = 0, meanFitAfter = 0;  // least-squares amplitudes
    // What the removal left (analysis/measuring/left_measure.h) over the frames: the
    // carrier's envelope power before over after, summed over the frames.
    double dbRemoved = 0;
    std::vector<int64_t> shortFrames;  // removed, and still above kShortDb
    LeftSums before, after;            // the measure's sums over those frames
};

// The measure of one carrier on one frame, in units of amplitude (the root
// of twice the carrier's power per tile), and what it left in dB.
double MeasuredAmplitude(const LeftSums& s);
// True for a measured frame left short (analysis/measuring/left_measure.h): it held a
// carrier that was not removed or kept more of it than kShortDb, or it was
// removed while it held none.
bool FellShort(const CarrierResult& r);
// A measured frame that counts in a carrier's sums: removed, or holding a
// carrier (a frame left untouched with its carrier counts against the claim).
bool Counted(const CarrierResult& r);

// The measured frames of a run, per carrier, for the warning when removal
// fell short (also without --report).
class ShortfallTally {
  public:
    explicit ShortfallTally(size_t carriers) : carriers_(carriers) {}
    void Add(const std::vector<CarrierResult>& frame);
    // Lines for `velmora: warning:`: a carrier whose removal fell short, and
    // --auto carriers (index >= given) removed on no frame at all.
    std::vector<std::string> Warnings(const std::vector<CarrierSpec>& carriers, bool autoDetect,
                                      size_t given) const;
    // One line per carrier for the terminal (without --report): the dB the
    // measure says were removed ("at least" where what is left is under the
    // picture's share), on how many frames measured, removed and short.
    std::vector<std::string> Lines(const std::vector<CarrierSpec>& carriers) const;

  private:
    struct Tally {
        LeftSums before, after;
        // measured: frames in the sums (Counted); looked: frames measured
        int64_t measured = 0, looked = 0, removed = 0, frames = 0, shortFrames = 0;
    };
    std::vector<Tally> carriers_;
};

CarrierSummary Summarise(const RunReport& report, size_t carrier);
// Writes JSON when the file's name ends in .json, CSV for .csv, SVG for .svg,
// into `out` (opened before the run, so that an unusable folder stops it
// early); the caller commits it.
void WriteReport(const RunReport& report, OutputFile& out);
std::string ReportAsJson(const RunReport& report);
std::string ReportAsCsv(const RunReport& report);
// Per carrier over the clip: the carrier measured before and after removal,
// the picture's level below which what is left cannot be told from it, the
// frames left short and the frequency removed, with a legend, as an SVG picture.
std::string ReportAsSvg(const RunReport& report);
// One line: frames, and per carrier the readouts before/after and dB removed.
std::string SummaryLine(const RunReport& report);
// Refuses a report path whose extension is not .json, .csv or .svg.
void CheckReportPath(const std::string& path);
