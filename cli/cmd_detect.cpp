/*
 * Searches one channel of an input for carriers and prints them, either as a JSON document or as
 * text with the options that would remove each one. Detection and the folding of field aliases
 * come first and are shared; after that the JSON branch returns early, so the two forms never mix
 * on standard output. The carriers and their aliases travel as two lists matched by index.
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "analysis/finding/carrier_judgment.h"
#include "cli/commands.h"
#include "cli/media/errors.h"

int RunDetect(const DetectOptions& o, const KernelContext& kernels) {
    const int32_t channel = ParseChannel(o.channel, "--channel");
    // The limits are checked before the casts below, so frames and maxCarriers narrow without
    // loss.
    CheckRange("--frames", o.frames, IntRange{1, 100000});
    CheckRange("--max", o.maxCarriers, IntRange{1, 8});
    StreamOptions streams;
    streams.maps = ParseMapSpecs(o.map);
    std::unique_ptr<MediaInput> in = MediaInput::Open(o.input, streams);
    // Handed to RunDetector by address; the text below prints this value, not the requested
    // o.frames.
    size_t frames = 1;
    // a field alias is shown as part of its carrier
    std::vector<DetectedCarrier> aliases;
    // Later code reads aliases[k] for each found[k], so the two lists must stay the same length
    // and in the same order. An alias with both frequencies 0 means the carrier has none.
    const std::vector<DetectedCarrier> found = FoldFieldAliases(
        RunDetector(*in, kernels.analysis, channel, static_cast<size_t>(o.frames), static_cast<int>(o.maxCarriers),
                    true, 0, o.keepTexture, false, &frames),
        in->PlaneWidth(channel), in->PlaneHeight(channel), &aliases);

    if (o.json) {
        nlohmann::json list = nlohmann::json::array();
        for (size_t k = 0; k < found.size(); ++k) {
            const DetectedCarrier& c = found[k];
            // Stays null when there is no alias, so the fieldAlias key is present for each
            // carrier.
            nlohmann::json alias = nullptr;
            if (aliases[k].hFreq != 0 || aliases[k].vFreq != 0) {
                alias = {{"hFreq", aliases[k].hFreq},
                         {"vFreq", aliases[k].vFreq},
                         {"amplitude", aliases[k].amplitude}};
            }
            list.push_back({{"channel", ChannelName(c.channel)},
                            {"hCoarse", c.hCoarse},
                            {"hFine", c.hFine},
                            {"vCoarse", c.vCoarse},
                            {"vFine", c.vFine},
                            {"hFreq", c.hFreq},
                            {"vFreq", c.vFreq},
                            {"periodPx", c.periodPx},
                            {"angleDeg", c.angleDeg},
                            {"amplitude", c.amplitude},
                            {"confidence", c.confidence},
                            {"fieldAlias", alias}});
        }
        // With no carriers this prints an empty list, not an error.
        const nlohmann::json doc = {{"carriers", list}};
        std::printf("%s\n",
                    doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return FinishRun(*in, "analysed");
    }
    const std::string where = std::string("channel ") + ChannelName(channel) + " of " + in->Name() +
                              " (" + std::to_string(frames) + " frame" + (frames == 1 ? "" : "s") +
                              ", " + std::to_string(in->PlaneWidth(channel)) + "x" +
                              std::to_string(in->PlaneHeight(channel)) + ")";
    // The window is mentioned only if it differs from the plane in width or height; otherwise the
    // text stays empty and the sentence reads on without it.
    const Window win = AnalysisWindow(in->PlaneWidth(channel), in->PlaneHeight(channel));
    const std::string window = win.w != in->PlaneWidth(channel) || win.h != in->PlaneHeight(channel)
                                   ? ", analysed on its centred " + std::to_string(win.w) + "x" +
                                         std::to_string(win.h) + " window"
                                   : std::string();
    // Finding nothing is a normal result and ends through the same FinishRun call as a successful
    // search.
    if (found.empty()) {
        std::printf("no carrier found in %s%s\n", where.c_str(), window.c_str());
        return FinishRun(*in, "analysed");
    }
    std::printf("%zu carrier%s in %s%s:\n", found.size(), found.size() == 1 ? "" : "s",
                where.c_str(), window.c_str());
    for (size_t k = 0; k < found.size(); ++k) {
        const DetectedCarrier& c = found[k];
        std::printf("  %zu. hCoarse %d  hFine %d  vCoarse %d  vFine %d   (hFreq %d, vFreq %d)\n",
                    k + 1, c.hCoarse, c.hFine, c.vCoarse, c.vFine, c.hFreq, c.vFreq);
        std::printf("     period %.2f px, angle %.1f deg, amplitude %.1f, confidence %.2f\n",
                    c.periodPx, c.angleDeg, c.amplitude, c.confidence);
        const DetectedCarrier& a = aliases[k];
        if (a.hFreq == 0 && a.vFreq == 0) {
            // These options can be pasted into a command line to select this carrier; the values
            // are the ones printed above.
            std::printf("     --channel %s --h-coarse %d --h-fine %d --v-coarse %d --v-fine %d\n",
                        ChannelName(c.channel), c.hCoarse, c.hFine, c.vCoarse, c.vFine);
            continue;
        }
        // one carrier of interlaced fields: both peaks of the woven frame
        // on one command line
        std::printf("     and its field alias (hFreq %d, vFreq %d), amplitude %.1f: found in the "
                    "fields\n",
                    a.hFreq, a.vFreq, a.amplitude);
        // The main options can describe just one carrier, so the alias follows as a --carrier
        // argument, given by its hFreq and vFreq instead of coarse and fine steps.
        std::printf("     --channel %s --h-coarse %d --h-fine %d --v-coarse %d --v-fine %d "
                    "--carrier channel=%s,hfreq=%d,vfreq=%d\n",
                    ChannelName(c.channel), c.hCoarse, c.hFine, c.vCoarse, c.vFine,
                    ChannelName(a.channel), a.hFreq, a.vFreq);
    }
    return FinishRun(*in, "analysed");
}
