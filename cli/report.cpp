/*
 * Turns the per-frame results of a run into JSON, CSV, SVG and terminal text. ShortfallTally is
 * fed one frame at a time through Add and asked for Warnings and Lines afterwards, so it keeps
 * totals only, while Summarise and the report writers walk a complete RunReport. Both routes share
 * FellShort and Counted, which decide the frames that are short and the frames that enter the dB
 * sums, so a change to either moves the figures of several outputs together. WriteReport picks the
 * writer by the file's extension, and the SVG helpers each return a piece of markup that
 * ReportAsSvg joins in drawing order.
 */
#include "cli/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/media/errors.h"
#include "cli/media/io.h"
#include "analysis/clip_analysis.h"

namespace {

// Prints a fixed number of decimals: 3.14159 with 2 digits gives 3.14. snprintf stays inside buf,
// so text longer than 63 characters is cut there.
std::string Fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// The frequency removed on a frame: whole for a fixed carrier, two decimals
// for a tracked one (0 when the result carries none: the carrier's own).
std::string Frequency(double removed, int32_t given) {
    // With a given carrier of 16387, a removed value of 0 prints 16387, 16387.0 also prints 16387,
    // and 16387.25 prints 16387.25. When both are 0 the next line prints 0.
    if (removed == 0.0 && given != 0) return std::to_string(given);
    if (removed == std::floor(removed)) return std::to_string(static_cast<int64_t>(removed));
    return Fixed(removed, 2);
}

// Makes text fit for SVG markup in one pass over the input, so an ampersand that it writes itself
// is not escaped a second time.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // bytes of file names that are no printable ASCII
                if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
                    // The test is per byte, so a two-byte UTF-8 letter becomes two question marks.
                    // Tabs and line breaks are replaced as well.
                    out += '?';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace

// A sine of amplitude A has a mean power of A * A / 2, so the amplitude is the root of twice the
// power: a power of 8 gives sqrt(16) = 4.
double MeasuredAmplitude(const LeftSums& s) { return std::sqrt(2.0 * CarrierPower(s)); }

// An unmeasured frame is never short, because && stops before its sums are looked at. The
// judgement itself is made by the overload that takes both sums, the removed flag and the limit.
bool FellShort(const CarrierResult& r) {
    return r.measured && FellShort(r.left0, r.left1, r.removed, kShortDb);
}

// Used by both ShortfallTally::Add and Summarise, so the terminal lines and the report take their
// dB from the same choice of frames. An untouched frame without a carrier stays out, since there
// was nothing to remove from it.
bool Counted(const CarrierResult& r) {
    return r.measured && (r.removed || CarrierPresent(r.left0));
}

// Position k in the frame belongs to carrier k of the tally. The loop stops at the shorter list:
// surplus results are ignored, and carriers missing from a short frame keep their totals.
void ShortfallTally::Add(const std::vector<CarrierResult>& frame) {
    for (size_t k = 0; k < frame.size() && k < carriers_.size(); ++k) {
        const CarrierResult& r = frame[k];
        Tally& t = carriers_[k];
        // The counts up to looked are taken before the Counted filter, the later ones after it.
        // Ten results, of which eight were measured and six pass Counted, end as frames 10, looked
        // 8 and measured 6.
        ++t.frames;
        t.removed += r.removed ? 1 : 0;
        t.shortFrames += FellShort(r) ? 1 : 0;
        t.looked += r.measured ? 1 : 0;
        if (!Counted(r)) continue;
        ++t.measured;
        // Both sums must grow by the same frames, because Warnings and Lines set one against the
        // other.
        t.before.Add(r.left0);
        t.after.Add(r.left1);
    }
}

// The specs must be in the order used for Add, since they are matched by position. A carrier
// yields at most one line, and one more may follow for the run as a whole.
std::vector<std::string> ShortfallTally::Warnings(const std::vector<CarrierSpec>& carriers,
                                                  bool autoDetect, size_t given) const {
    std::vector<std::string> out;
    bool anyRemoved = false;
    for (size_t k = 0; k < carriers_.size() && k < carriers.size(); ++k) {
        const Tally& t = carriers_[k];
        anyRemoved = anyRemoved || t.removed > 0;
        const std::string name =
            "carrier " + std::to_string(k + 1) + " (" + DescribeCarrier(carriers[k]) + ")";
        // Without a removal there is nothing to judge as short. A detected carrier gets a line
        // saying so, while one the user gave is passed over here, however many frames were
        // measured.
        if (t.removed == 0) {
            if (autoDetect && k >= given)
                out.push_back(name + " was found but removed on no frame (under --threshold " +
                              std::to_string(carriers[k].threshold) + " on every frame)");
            continue;
        }
        // Nothing was summed, so there is no before and after to compare.
        if (t.measured == 0) continue;
        const double db = DbRemoved(t.before, t.after);
        // db counts removal as positive while kShortDb limits what is left, hence the minus sign.
        // With a limit of -20, for instance, 15 dB removed is under 20 and warns, but only if the
        // remainder stands above the floor. A single short frame warns whatever the total says.
        if ((db < -kShortDb && CarrierAboveFloor(t.after)) || t.shortFrames > 0) {
            out.push_back(name + ": removal fell short: " + Fixed(db, 1) +
                          " dB removed on the " + std::to_string(t.measured) +
                          " frames measured, " + std::to_string(t.shortFrames) +
                          " of them kept a carrier above " + Fixed(kShortDb, 0) +
                          " dB (--report shows every frame)");
        }
    }
    // Needs at least one carrier beyond the given ones, so a run in which detection added none
    // gets no such line. anyRemoved includes the given carriers: one removal of any of them is
    // enough to suppress it.
    if (autoDetect && !carriers_.empty() && !anyRemoved && carriers.size() > given)
        out.push_back("--auto removed nothing: the frames pass through unchanged");
    return out;
}

// Unlike Warnings, this writes a line for each carrier found in both lists, whether or not its
// removal went well.
std::vector<std::string> ShortfallTally::Lines(const std::vector<CarrierSpec>& carriers) const {
    std::vector<std::string> out;
    for (size_t k = 0; k < carriers_.size() && k < carriers.size(); ++k) {
        const Tally& t = carriers_[k];
        std::string line =
            "carrier " + std::to_string(k + 1) + " (" + DescribeCarrier(carriers[k]) + "): ";
        if (t.measured == 0) {
            line += "removed on " + std::to_string(t.removed) + "/" + std::to_string(t.frames) +
                    " frames, none measured";
        } else {
            const double db = DbRemoved(t.before, t.after);
            // "at least" is added when the remainder is not above the floor: part of it may be
            // picture content, so the real removal can be larger than the figure.
            line += Fixed(db, 1) + " dB removed" + (CarrierAboveFloor(t.after) ? "" : " at least") +
                    " on the " + std::to_string(t.looked) + " frames measured; removed on " +
                    std::to_string(t.removed) + "/" + std::to_string(t.frames) + " frames, " +
                    std::to_string(t.shortFrames) + " short";
        }
        out.push_back(line);
    }
    return out;
}

// Makes one pass over the frames for one carrier. A carrier that appears in no frame gives zero
// counts and zero means.
CarrierSummary Summarise(const RunReport& report, size_t carrier) {
    CarrierSummary s;
    LeftSums before, after;
    for (size_t f = 0; f < report.frames.size(); ++f) {
        const std::vector<CarrierResult>& frame = report.frames[f];
        if (carrier >= frame.size()) continue;
        const CarrierResult& r = frame[carrier];
        // Two sets of frames are in play: the dB sums take counted frames only, the means below
        // take each frame that has a result. Readouts of 6, 0 and 3 average 3 even if the middle
        // frame adds nothing to the sums.
        if (Counted(r)) {
            before.Add(r.left0);
            after.Add(r.left1);
        }
        // Stores zero-based frame indexes. The JSON lists them as they are, the SVG title and the
        // summary line use only how many there are.
        if (FellShort(r)) s.shortFrames.push_back(static_cast<int64_t>(f));
        ++s.frames;
        s.removedFrames += r.removed ? 1 : 0;
        s.meanBefore += r.before;
        s.meanAfter += r.after;
        s.meanFitBefore += r.fitBefore;
        s.meanFitAfter += r.fitAfter;
    }
    // With no frames the means keep their initial 0 instead of becoming 0 / 0.
    if (s.frames > 0) {
        const double n = static_cast<double>(s.frames);
        s.meanBefore /= n;
        s.meanAfter /= n;
        s.meanFitBefore /= n;
        s.meanFitAfter /= n;
    }
    // The ratio is taken once from the totals, not averaged from per-frame dB values, so frames
    // with a strong carrier weigh more than faint ones. The totals are kept in the summary because
    // callers still need them for CarrierAboveFloor.
    s.dbRemoved = DbRemoved(before, after);
    s.before = before;
    s.after = after;
    return s;
}

// WriteReport repeats this check on the output's own name, which is why it can treat whatever is
// neither .json nor .svg as CSV.
void CheckReportPath(const std::string& path) {
    const std::string ext = PathExtension(path);
    if (ext != ".json" && ext != ".csv" && ext != ".svg") {
        throw UsageError("--report " + path + ": the file name must end in .json, .csv or .svg");
    }
}

// Frames and carriers are numbered from 0 here and in the CSV, while titles and terminal lines
// count carriers from 1. The library's default object type sorts its keys, so the order of these
// assignments does not decide the order in the file.
std::string ReportAsJson(const RunReport& report) {
    using nlohmann::json;
    json j;
    j["input"] = report.input;
    j["output"] = report.output;
    j["fit"] = report.mode == kMethodCompatible ? "exact" : "least-squares";
    // An explicit array matters when there is nothing to add: a default json value is null and
    // would be written as null instead of an empty list.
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
        // The entry just pushed is the last one, and its index is also the index into fits. fits
        // may be shorter than carriers, and an empty text leaves the key out.
        const size_t k = carriers.size() - 1;
        if (k < report.fits.size() && !report.fits[k].empty())
            carriers.back()["fit"] = report.fits[k];
    }
    j["carriers"] = carriers;
    json frames = json::array();
    for (size_t f = 0; f < report.frames.size(); ++f) {
        json list = json::array();
        for (const CarrierResult& r : report.frames[f]) {
            // before and after are derived from the left0 and left1 sums, the readout pair is
            // copied from the result, so the two pairs need not agree. hFreq and vFreq are written
            // as stored, without the fallback to the carrier's own frequency that the CSV applies.
            list.push_back({{"before", MeasuredAmplitude(r.left0)},
                            {"after", MeasuredAmplitude(r.left1)},
                            {"dbLeft", DbLeft(r.left0, r.left1)},
                            {"short", FellShort(r)},
                            {"readoutBefore", r.before},
                            {"readoutAfter", r.after},
                            {"fitBefore", r.fitBefore},
                            {"fitAfter", r.fitAfter},
                            {"removed", r.removed},
                            {"hFreq", r.hFreq},
                            {"vFreq", r.vFreq}});
        }
        frames.push_back({{"frame", f}, {"carriers", list}});
    }
    j["frames"] = frames;
    json summary = json::array();
    for (size_t k = 0; k < report.carriers.size(); ++k) {
        // Each call scans all frames again, so this part costs frames times carriers.
        const CarrierSummary s = Summarise(report, k);
        summary.push_back({{"carrier", k},
                           {"frames", s.frames},
                           {"removedFrames", s.removedFrames},
                           {"meanBefore", s.meanBefore},
                           {"meanAfter", s.meanAfter},
                           {"meanFitBefore", s.meanFitBefore},
                           {"meanFitAfter", s.meanFitAfter},
                           {"dbRemoved", s.dbRemoved},
                           {"measure", {{"parts", s.before.parts},
                                        {"carrierBefore", s.before.carrier},
                                        {"floor", s.before.floor},
                                        {"carrierAfter", s.after.carrier},
                                        {"floorAfter", s.after.floor},
                                        {"taken", s.after.taken}}},
                           {"shortFrames", s.shortFrames},
                           // what is left is under the picture's own content
                           // at the frequency: dbRemoved is a lower bound
                           {"underPicture", !CarrierAboveFloor(s.after)}});
    }
    j["summary"] = summary;
    // File names are bytes, not necessarily UTF-8: invalid sequences become U+FFFD.
    return j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Writes one row per frame and carrier. A new column has to go into the header text and the row at
// the same place. Nothing is quoted, which works because the fields are numbers and the comma-free
// words of ChannelName.
std::string ReportAsCsv(const RunReport& report) {
    std::string out =
        "frame,carrier,channel,hFreq,vFreq,before,after,dbLeft,short,readoutBefore,readoutAfter,"
        "fitBefore,fitAfter,removed\n";
    for (size_t f = 0; f < report.frames.size(); ++f) {
        for (size_t k = 0; k < report.frames[f].size(); ++k) {
            const CarrierResult& r = report.frames[f][k];
            // Relies on no frame holding more results than report.carriers has entries.
            const CarrierSpec& c = report.carriers[k];
            out += std::to_string(f) + "," + std::to_string(k) + "," + ChannelName(c.channel) +
                   "," + Frequency(r.hFreq, c.HFreq()) + "," + Frequency(r.vFreq, c.VFreq()) + "," +
                   Fixed(MeasuredAmplitude(r.left0), 3) + "," +
                   Fixed(MeasuredAmplitude(r.left1), 3) + "," + Fixed(DbLeft(r.left0, r.left1), 1) +
                   "," + (FellShort(r) ? "1" : "0") + "," + std::to_string(r.before) + "," +
                   std::to_string(r.after) + "," + Fixed(r.fitBefore, 3) + "," + Fixed(r.fitAfter, 3) + "," +
                   (r.removed ? "1" : "0") + "\n";
        }
    }
    return out;
}

namespace {

// The SVG's layout: per carrier a title, the amplitude panel and the
// frequency panel, one below the other.
struct SvgLayout {
    // These sizes give a plot 960 - 70 - 20 = 870 wide and 2 * 190 + 70 + 40 = 490 of height per
    // carrier. SvgHeader and ReportAsSvg both use CarrierHeight, which keeps the picture's total
    // height in step with its sections.
    double width = 960.0, panel = 190.0, left = 70.0, right = 20.0, gap = 70.0;
    // Has to be set before the panels are drawn: X scales by it and their loops run up to it.
    size_t frames = 0;
    double PlotWidth() const { return width - left - right; }
    double CarrierHeight() const { return 2.0 * panel + gap + 40.0; }
    double X(size_t f) const {
        // The first frame lands on the left edge and the last on the right: three frames sit at
        // 70, 505 and 940. A single frame goes to the middle, which also avoids dividing by zero.
        return left + (frames > 1 ? PlotWidth() * static_cast<double>(f) / (frames - 1)
                                  : PlotWidth() / 2);
    }
};

const char kBeforeColour[] = "#c0392b", kLeftColour[] = "#27ae60", kPictureColour[] = "#888",
           kHColour[] = "#2c3e99", kVColour[] = "#d68910";

// The amplitudes the panel draws for one frame: the carrier measured before,
// what is left of it after, and the picture's level after (what is left
// under it cannot be told from the picture).
struct FrameAmplitudes {
    double before, left, picture;
};

// Brings all three powers to the scale of MeasuredAmplitude so that they can share an axis. What
// is left comes from ResidualPower, not CarrierPower, so the curve need not equal the after value
// in the JSON and CSV.
FrameAmplitudes AmplitudesOf(const CarrierResult& r) {
    return {std::sqrt(2.0 * CarrierPower(r.left0)), std::sqrt(2.0 * ResidualPower(r.left1)),
            std::sqrt(2.0 * PictureLevel(r.left1))};
}

// points holds finished x,y pairs separated by spaces. An empty dash leaves the attribute out and
// gives a solid line; dash must not be null, as its first character is read.
std::string Polyline(const std::string& points, const char* colour, const char* dash) {
    return "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
           "\" stroke-width=\"1.5\"" + (dash[0] != '\0' ? " stroke-dasharray=\"" + std::string(dash) + "\"" : "") +
           " points=\"" + points + "\"/>\n";
}

std::string Frame(double x, double y, double w, double h) {
    return "<rect x=\"" + Fixed(x, 0) + "\" y=\"" + Fixed(y, 0) + "\" width=\"" + Fixed(w, 0) +
           "\" height=\"" + Fixed(h, 0) + "\" fill=\"none\" stroke=\"#888\"/>\n";
}

// A legend in the panel's top right corner: a swatch and a label per entry.
struct LegendEntry {
    const char* colour;
    const char* dash;  // "" solid; "circle": a ring
    std::string label;
};

// right is the plot's right edge, top the panel's upper edge. The box grows with its entries: four
// make it 4 * 16 + 8 = 72 high, and with right at 940 it starts at 940 - 330 - 6 = 604.
std::string Legend(double right, double top, const std::vector<LegendEntry>& entries) {
    const double w = 330.0, row = 16.0;
    const double x = right - w - 6.0;
    std::string svg = "<g class=\"legend\">\n<rect x=\"" + Fixed(x, 0) + "\" y=\"" +
                      Fixed(top + 6.0, 0) + "\" width=\"" + Fixed(w, 0) + "\" height=\"" +
                      Fixed(row * static_cast<double>(entries.size()) + 8.0, 0) +
                      "\" fill=\"white\" fill-opacity=\"0.85\" stroke=\"#ccc\"/>\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const LegendEntry& e = entries[i];
        // y is the baseline of the text; the swatches are drawn 4 above it so that they sit level
        // with the letters.
        const double y = top + 18.0 + row * static_cast<double>(i);
        // "circle" is a marker and no dash pattern, so it must be caught before dash is used for
        // stroke-dasharray. The std::string makes this a comparison of text, where two plain
        // pointers would compare addresses.
        if (std::string(e.dash) == "circle") {
            svg += "<circle cx=\"" + Fixed(x + 20.0, 1) + "\" cy=\"" + Fixed(y - 4.0, 1) +
                   "\" r=\"4\" fill=\"none\" stroke=\"" + e.colour + "\" stroke-width=\"1.5\"/>\n";
        } else {
            svg += "<line x1=\"" + Fixed(x + 8.0, 1) + "\" x2=\"" + Fixed(x + 32.0, 1) +
                   "\" y1=\"" + Fixed(y - 4.0, 1) + "\" y2=\"" + Fixed(y - 4.0, 1) + "\" stroke=\"" +
                   e.colour + "\" stroke-width=\"1.5\"" +
                   (e.dash[0] != '\0' ? " stroke-dasharray=\"" + std::string(e.dash) + "\"" : "") +
                   "/>\n";
        }
        svg += "<text x=\"" + Fixed(x + 40.0, 1) + "\" y=\"" + Fixed(y, 1) + "\">" +
               Escape(e.label) + "</text>\n";
    }
    return svg + "</g>\n";
}

// Opens the svg element, which ReportAsSvg closes after the last carrier. Two carriers need a
// height of 40 + 2 * 490 = 1020; with none, one section is still reserved for the notice.
std::string SvgHeader(const RunReport& report, const SvgLayout& l) {
    const size_t nc = report.carriers.size();
    const double height =
        40.0 + static_cast<double>(std::max<size_t>(nc, 1)) * l.CarrierHeight();
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Fixed(l.width, 0) +
                      "\" height=\"" + Fixed(height, 0) +
                      "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + Fixed(l.left, 0) + "\" y=\"24\" font-size=\"15\">velmora process: " +
           Escape(report.input) + " (" + std::to_string(report.frames.size()) +
           " frames)</text>\n";
    if (nc == 0) svg += "<text x=\"70\" y=\"60\">no carrier was removed</text>\n";
    return svg;
}

// The title is escaped once, as a whole, at the end, so the parts added to it must be unescaped
// text.
std::string CarrierTitle(const RunReport& report, size_t k, const SvgLayout& l, double top) {
    const CarrierSummary sum = Summarise(report, k);
    std::string title =
        "carrier " + std::to_string(k + 1) + ": " + DescribeCarrier(report.carriers[k]);
    if (k < report.fits.size() && !report.fits[k].empty()) title += "; " + report.fits[k];
    title += "; " + Fixed(sum.dbRemoved, 1) + " dB removed" +
             (sum.frames > 0 && !CarrierAboveFloor(sum.after) ? " at least" : "") + " on " +
             std::to_string(sum.removedFrames) + "/" + std::to_string(sum.frames) + " frames";
    if (!sum.shortFrames.empty())
        title += ", " + std::to_string(sum.shortFrames.size()) + " short";
    return "<text x=\"" + Fixed(l.left, 0) + "\" y=\"" + Fixed(top + 14, 0) + "\">" +
           Escape(title) + "</text>\n";
}

// Decades of the amplitude axis: lo..hi, powers of ten.
void AmplitudeDecades(const RunReport& report, size_t k, double* llo, double* lhi) {
    // The start values give way to the first positive amplitude. Zeros are skipped because they
    // have no logarithm. Amplitudes from 0.03 to 40 give floor(-1.5) = -2 and ceil(1.6) = 2, an
    // axis from 0.01 to 100.
    double lo = 1e300, hi = 0.0;
    for (const auto& fr : report.frames) {
        if (k >= fr.size() || !fr[k].measured) continue;
        const FrameAmplitudes a = AmplitudesOf(fr[k]);
        for (double v : {a.before, a.left, a.picture}) {
            if (v > 0.0) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    // Reached when no frame was measured or no amplitude was positive. Below, the 1e-3 stops a
    // nearly vanished remainder from stretching the axis, and the 1e-9 leaves a decade of room
    // above a maximum that is itself a power of ten: 10 gives 2, not 1.
    if (!(hi > 0.0)) {
        lo = 0.1;
        hi = 1.0;
    }
    *llo = std::floor(std::log10(std::max(lo, 1e-3)));
    *lhi = std::ceil(std::log10(hi) + 1e-9);
}

// The measure per frame: the carrier before, what is left of it (under the
// picture's level it is drawn where the measure put it, which is within the
// picture's own scatter), the picture's level, and the frames left short.
std::string AmplitudePanel(const RunReport& report, size_t k, const SvgLayout& l, double y0) {
    double llo = 0.0, lhi = 0.0;
    AmplitudeDecades(report, k, &llo, &lhi);
    // Only the lower end is clamped to 0.001, so with amplitudes all under that, lhi can be equal
    // to or below llo. One decade as the minimum keeps the divisions from meeting a zero or
    // negative span.
    const double span = std::max(lhi - llo, 1.0);
    // SVG rows grow downwards, so larger amplitudes get smaller values. Amplitudes under the axis,
    // zero included, are drawn on its bottom edge. On an axis from -2 to 2, amplitude 1 lies at y0
    // + 190 - 190 * 2 / 4 = y0 + 95.
    auto y = [&](double a) {
        const double v = std::log10(std::max(a, std::pow(10.0, llo)));
        return y0 + l.panel - l.panel * (v - llo) / span;
    };
    std::string svg = Frame(l.left, y0, l.PlotWidth(), l.panel);
    // Draws one line per decade, both ends included. A label gets as many decimals as its decade
    // needs: -2 prints 0.01 and 2 prints 100.
    for (double d = llo; d <= lhi + 1e-9; d += 1.0) {
        const double at = y0 + l.panel - l.panel * (d - llo) / span;
        svg += "<line x1=\"" + Fixed(l.left, 0) + "\" x2=\"" + Fixed(l.left + l.PlotWidth(), 0) +
               "\" y1=\"" + Fixed(at, 1) + "\" y2=\"" + Fixed(at, 1) + "\" stroke=\"#ddd\"/>\n";
        svg += "<text x=\"" + Fixed(l.left - 6, 0) + "\" y=\"" + Fixed(at + 4, 1) +
               "\" text-anchor=\"end\">" +
               Fixed(std::pow(10.0, d), d < 0 ? static_cast<int>(-d) : 0) + "</text>\n";
    }
    svg += "<text x=\"" + Fixed(l.left + 6, 0) + "\" y=\"" + Fixed(y0 + 16, 0) +
           "\">carrier amplitude, units (the smooth envelope at its frequency)</text>\n";
    std::string before, left, picture, marks;
    for (size_t f = 0; f < l.frames; ++f) {
        // An unmeasured frame adds no point, so the curves run straight across the gap. X takes
        // the real frame index, so later points keep their place.
        if (k >= report.frames[f].size() || !report.frames[f][k].measured) continue;
        const CarrierResult& r = report.frames[f][k];
        const FrameAmplitudes a = AmplitudesOf(r);
        const std::string x = Fixed(l.X(f), 1) + ",";
        before += x + Fixed(y(a.before), 1) + " ";
        left += x + Fixed(y(a.left), 1) + " ";
        picture += x + Fixed(y(a.picture), 1) + " ";
        // The rings are gathered apart and appended after the curves, because SVG paints in
        // document order and they should lie on top.
        if (FellShort(r)) {
            marks += "<circle cx=\"" + Fixed(l.X(f), 1) + "\" cy=\"" + Fixed(y(a.left), 1) +
                     "\" r=\"4\" fill=\"none\" stroke=\"" + kBeforeColour +
                     "\" stroke-width=\"1.5\"/>\n";
        }
    }
    svg += Polyline(before, kBeforeColour, "");
    svg += Polyline(left, kLeftColour, "");
    svg += Polyline(picture, kPictureColour, "4 3");
    svg += marks;
    svg += Legend(l.left + l.PlotWidth(), y0,
                  {{kBeforeColour, "", "carrier before removal"},
                   {kLeftColour, "", "carrier left after removal (measured)"},
                   {kPictureColour, "4 3", "picture's level: below it, not told apart"},
                   {kBeforeColour, "circle",
                    "frame short (kept over " + Fixed(kShortDb, 0) + " dB, or untouched)"}});
    return svg;
}

// The frequency removed per frame: its change from the first frame.
std::string FrequencyPanel(const RunReport& report, size_t k, const SvgLayout& l, double y1) {
    // Starting dmax at 1 makes the scale cover at least one step either way, and keeps the
    // division in y from meeting zero when the frequency never changes.
    double h0 = 0.0, v0 = 0.0, dmax = 1.0;
    bool first = true;
    for (const auto& fr : report.frames) {
        if (k >= fr.size()) continue;
        // The first frame that has this carrier sets the reference, so both curves begin on the
        // zero line. They share one scale, set by the larger deviation of the two directions.
        if (first) {
            h0 = fr[k].hFreq;
            v0 = fr[k].vFreq;
            first = false;
        }
        dmax = std::max({dmax, std::abs(fr[k].hFreq - h0), std::abs(fr[k].vFreq - v0)});
    }
    // Zero lies at half the panel's height and dmax takes 45% of it, which leaves a margin: +dmax
    // is drawn at y1 + 95 - 85.5 = y1 + 9.5.
    auto y = [&](double d) { return y1 + l.panel * 0.5 - l.panel * 0.45 * d / dmax; };
    std::string svg = Frame(l.left, y1, l.PlotWidth(), l.panel);
    for (double d : {-dmax, 0.0, dmax}) {
        svg += "<text x=\"" + Fixed(l.left - 6, 0) + "\" y=\"" + Fixed(y(d) + 4, 1) +
               "\" text-anchor=\"end\">" + (d > 0 ? "+" : "") + Fixed(d, 1) + "</text>\n";
    }
    svg += "<text x=\"" + Fixed(l.left + 6, 0) + "\" y=\"" + Fixed(y1 + 16, 0) +
           "\">frequency removed, steps from frame 0 (" + Fixed(h0, 2) + ", " + Fixed(v0, 2) +
           ")</text>\n";
    std::string hs, vs;
    for (size_t f = 0; f < l.frames; ++f) {
        if (k >= report.frames[f].size()) continue;
        const CarrierResult& r = report.frames[f][k];
        hs += Fixed(l.X(f), 1) + "," + Fixed(y(r.hFreq - h0), 1) + " ";
        vs += Fixed(l.X(f), 1) + "," + Fixed(y(r.vFreq - v0), 1) + " ";
    }
    svg += Polyline(hs, kHColour, "");
    svg += Polyline(vs, kVColour, "");
    svg += Legend(l.left + l.PlotWidth(), y1, {{kHColour, "", "hFreq"}, {kVColour, "", "vFreq"}});
    svg += "<text x=\"" + Fixed(l.left, 0) + "\" y=\"" + Fixed(y1 + l.panel + 16, 0) +
           "\">frame 0</text>\n";
    svg += "<text x=\"" + Fixed(l.left + l.PlotWidth(), 0) + "\" y=\"" +
           Fixed(y1 + l.panel + 16, 0) + "\" text-anchor=\"end\">frame " +
           std::to_string(l.frames > 0 ? l.frames - 1 : 0) + "</text>\n";
    return svg;
}

}  // namespace

std::string ReportAsSvg(const RunReport& report) {
    // Per carrier two panels over the frames: the measure of the carrier
    // before and after removal (logarithmic), and the frequency removed.
    SvgLayout l;
    l.frames = report.frames.size();
    std::string svg = SvgHeader(report, l);
    for (size_t k = 0; k < report.carriers.size(); ++k) {
        // The second carrier starts at 40 + 490 = 530. Within a section the amplitude panel begins
        // at 24 and the frequency panel at 24 + 190 + 35 = 249; that one ends at 439, leaving room
        // for the frame captions before the next section.
        const double top = 40.0 + static_cast<double>(k) * l.CarrierHeight();
        svg += CarrierTitle(report, k, l, top);
        svg += AmplitudePanel(report, k, l, top + 24.0);
        svg += FrequencyPanel(report, k, l, top + 24.0 + l.panel + l.gap * 0.5);
    }
    return svg + "</svg>\n";
}

// The whole text is built before the single Write, so a formatter that throws leaves nothing
// written to out.
void WriteReport(const RunReport& report, OutputFile& out) {
    CheckReportPath(out.Name());
    const std::string ext = PathExtension(out.Name());
    const std::string text = ext == ".json"  ? ReportAsJson(report)
                             : ext == ".svg" ? ReportAsSvg(report)
                                             : ReportAsCsv(report);
    out.Write(text.data(), text.size());
}

// Takes its figures from Summarise, as the SVG titles and the JSON summary do. The amplitude and
// fit means cover all frames with a result, the dB only the counted ones, so they need not tell
// the same story.
std::string SummaryLine(const RunReport& report) {
    std::string line = "velmora: " + std::to_string(report.frames.size()) + " frame" +
                       (report.frames.size() == 1 ? "" : "s");
    for (size_t k = 0; k < report.carriers.size(); ++k) {
        const CarrierSummary s = Summarise(report, k);
        line += "; carrier " + std::to_string(k + 1) + " (" + DescribeCarrier(report.carriers[k]) +
                "): amplitude " + Fixed(s.meanBefore, 1) + " -> " + Fixed(s.meanAfter, 1) +
                " (title readout), fit " + Fixed(s.meanFitBefore, 2) + " -> " +
                Fixed(s.meanFitAfter, 2) + ", " + Fixed(s.dbRemoved, 1) +
                " dB removed" + (s.frames > 0 && !CarrierAboveFloor(s.after) ? " at least" : "") +
                " (measured), on " + std::to_string(s.removedFrames) + "/" +
                std::to_string(s.frames) + " frames";
        if (!s.shortFrames.empty())
            line += ", " + std::to_string(s.shortFrames.size()) + " above " + Fixed(kShortDb, 0) +
                    " dB";
    }
    return line;
}
