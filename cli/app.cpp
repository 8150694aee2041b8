/*
 * Turns the command line into one run of a command and its outcome into an exit status.
 * VelmoraMain calls Dispatch, which checks the command word, lets CLI11 write the options into one
 * CommandLine, applies the global options and hands that command's options to its Run function.
 * The order matters: the instruction-set cap has to be set before the kernel tables are picked,
 * and help is answered before global options take effect. Usage errors and exceptions end as a
 * message on stderr with a failure status, and a normal return still passes through CheckStdout,
 * so lost output is not reported as success.
 */
#include "cli/app.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <CLI/CLI.hpp>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/media/errors.h"
#include "cli/media/io.h"
#include "cli/media/libav_io.h"
#include "common/cpu.h"
#include "version.h"

namespace {

// Printed with fputs, so the text carries its own last newline. As an example of the rule for up
// to 12 bits, 10-bit chroma 600 becomes (600 - 512) * 4 = 352, and 8-bit luma 235 becomes 235 * 16
// = 3760.
const char kMappingNote[] =
    "Sample mapping (file samples <-> filter units; luma 0..4096, colour difference -2048..2048,\n"
    "each plane at its own resolution):\n"
    "  bit depth b <= 12: luma u = v*2^(12-b), chroma u = (v - 2^(b-1))*2^(12-b)   (8-bit: v*16, "
    "(v-128)*16);\n"
    "                     back: round to nearest (ties up), clamp to 0..2^b-1 - exact for every "
    "sample;\n"
    "  b = 14, 16:        u = v >> (b-12) (chroma - 2048); back: v + (change << (b-12)), the low "
    "bits kept;\n"
    "  RGB PNG:           full-range BT.601 Y/Cb/Cr; the filter's change goes back through the "
    "inverse matrix.\n"
    "  A sample whose unit the filter leaves unchanged keeps its bytes; planes without a carrier "
    "are copied.\n";

// This text has no newline at its end; RunHelp adds it with printf. Adjacent literals join without
// a separator, so each line needs its own \n and each wrapped piece its own space.
const char kFitNote[] =
    "Fit: by default the tool's own least-squares fit of the frame's mean (and brightness "
    "gradient) with the\n"
    "carrier's cos and sin terms (64-bit sums, plane units); block mode uses local fits in windows "
    "two carrier\n"
    "periods (at least 24 px) on a side, blended smoothly. The threshold is compared with the "
    "fitted amplitude.\n"
    "--exact runs the plug-in's fixed-point arithmetic bit for bit (the same result as velmora.auf "
    "on the\n"
    "same YC frame); it has no mean term and its 32-bit row lanes wrap on wide frames, which "
    "spoils\n"
    "horizontal and vertical carriers.\n"
    "--auto (default fit): every channel is searched (unless --channel) on the first frames and a "
    "few\n"
    "spread over the clip; each carrier found is tracked frame by frame (--no-track: not), fitted "
    "field\n"
    "by field for It/Ib/Im input or when its phase steps between the fields (--fields "
    "auto|on|off),\n"
    "and fitted whole or locally, whichever leaves least (--fit auto|whole|local); a note names "
    "the "
    "choice.\n"
    "What is left is measured, not taken from the fit: the carrier's smooth envelope over the "
    "frame\n"
    "(each field apart when fitted so), where the frame holds the carrier, before and after "
    "removal,\n"
    "less the picture's own content there (read beside the carrier's frequency). --report's "
    "dbRemoved\n"
    "and per-frame before/after are that measure; the claim stops at the picture's level "
    "(underPicture:\n"
    "a lower bound). The terminal prints one line per carrier (dB removed, frames removed and "
    "short);\n"
    "a warning says when a carrier still stands out after removal or frames were left short.\n"

    "Finding: carriers are listed strongest first; weak peaks at harmonics or sums of a stronger "
    "carrier (left\n"
    "by rounding the samples) are its by-products and not listed. A periodic pattern over part of "
    "the picture\n"
    "that travels with it (a cloth's weave, a fence under a pan) is taken for picture texture and "
    "not listed;\n"
    "--keep-texture (detect, and process/view with --auto) lists it too.\n"
    "What --auto leaves alone, and says so: a beat carrier is one sinusoid added over the whole "
    "picture, so a\n"
    "pattern is left alone when it is stronger than interference is (over 40 levels) or under "
    "what the samples\n"
    "show, when it is a harmonic series (2f or 3f at a fifth of f or more: colour bars, bricks, a "
    "grid, text)\n"
    "or lies on the lattice of two such patterns (a brick wall's sums of harmonics),\n"
    "when removing it would break up the flat areas of a largely flat picture (bars, a test card; "
    "frame by\n"
    "frame too, so bars before a programme stay as they are), when its phase follows the picture's "
    "motion\n"
    "(texture under a pan), or when its best fit takes under 6 dB of it off the samples. A carrier in "
    "one quarter\n"
    "of the clip is found too (the samples are searched by quarters as well); --auto-max (3) per "
    "channel.\n"
    "Coarse carriers (periods 30 px to 256 px) are searched on high-passed frames as well and taken "
    "when they lie\n"
    "over the whole picture.";

// Adds the options process and view share. CLI11 keeps pointers to the fields of o, so o must stay
// where it is until parsing is over. The defaults are whatever the fields hold beforehand. The
// given flags record that an option was on the line, which its value alone cannot show when it
// equals the default.
void AddCarrierOptions(CLI::App* cmd, CarrierOptions* o, bool withView) {
    // Without the flag, --channel y and no --channel would look the same, yet with --auto the
    // first searches one channel and the second all of them.
    cmd->add_option("--channel", o->channel,
                    "channel: y, cb or cr (default y; --auto searches every channel unless given)")
        ->each([o](const std::string&) { o->givenChannel = true; });
    // Coarse and fine parts combine as coarse * 256 + fine: 46 and 224 give 46 * 256 + 224 =
    // 12000. The largest pair, 256 and 256, gives the 65792 named as the limit of --hfreq.
    cmd->add_option("--h-coarse", o->hCoarse, "horizontal frequency, coarse (-256..256)")
        ->each([o](const std::string&) { o->givenHCoarse = true; });
    cmd->add_option("--h-fine", o->hFine, "horizontal frequency, fine (-256..256)")
        ->each([o](const std::string&) { o->givenHFine = true; });
    cmd->add_option("--v-coarse", o->vCoarse, "vertical frequency, coarse (-256..256)")
        ->each([o](const std::string&) { o->givenVCoarse = true; });
    cmd->add_option("--v-fine", o->vFine, "vertical frequency, fine (-256..256)")
        ->each([o](const std::string&) { o->givenVFine = true; });
    // The same frequency as one number. Each way of giving it sets its own flag, so the two can be
    // told apart after parsing.
    cmd->add_option("--hfreq", o->hFreq,
                    "hFreq = hCoarse*256 + hFine, steps of pi/65536 rad/px (-65792..65792)")
        ->each([o](const std::string&) { o->givenHFreq = true; });
    cmd->add_option("--vfreq", o->vFreq, "vFreq = vCoarse*256 + vFine (-65792..65792)")
        ->each([o](const std::string&) { o->givenVFreq = true; });
    cmd->add_option("--threshold", o->threshold,
                    "smallest amplitude removed, in units (0..256, default 4)");
    cmd->add_flag("--per-block", o->perBlock,
                  "block mode: local amplitudes instead of one for the frame");
    // take_all keeps every occurrence instead of one. With extra arguments off, each --carrier
    // takes exactly one word; otherwise the input and output names after it would be swallowed as
    // further carriers. The commas are not split here, so KEY=VALUE,... arrives as a single
    // string.
    cmd->add_option("--carrier", o->carriers,
                    "another carrier, repeatable: KEY=VALUE,... with keys channel, h-coarse, "
                    "h-fine, v-coarse, "
                    "v-fine, hfreq, vfreq, threshold, per-block")
        ->take_all()
        ->allow_extra_args(false);
    cmd->add_flag("--auto", o->autoDetect, "detect the carrier(s) first (on --channel)");
    // The default depends on the picture's height, which is unknown while parsing, so the flag
    // tells a number the user chose from the one already in the field.
    cmd->add_option("--auto-frames", o->autoFrames,
                    "frames from the start --auto looks at (1..1000; default 10, fewer on "
                    "pictures above 576 lines), then a few more spread over the clip")
        ->each([o](const std::string&) { o->givenAutoFrames = true; });
    cmd->add_option("--auto-max", o->autoMax, "carriers --auto may add per channel (1..8, default 3)");
    cmd->add_flag("--keep-texture", o->keepTexture,
                  "--auto also takes what it leaves alone as not a carrier (picture texture that "
                  "moves with the picture, bars, bricks, grids, flat areas a removal would break, "
                  "a fit that takes little of it)");
    cmd->add_flag("--exact", o->exact,
                  "the plug-in's arithmetic bit for bit instead of the least-squares fit");
    // These choose and tune a view. Both callers pass true, since process can show a view in place
    // of the removal too.
    if (withView) {
        cmd->add_option("--quadrant", o->quadrant, "spectrum quadrant (0..3, default 0)");
        cmd->add_option("--sensitivity", o->sensitivity, "spectrum brightness (0..16, default 8)");
        cmd->add_flag("--show-phase", o->showPhase, "spectrum: phase as colour");
        cmd->add_flag("--show-period", o->showPeriod,
                      "the carrier overlay (with --show-frequency: before the frequency view)");
        cmd->add_flag("--show-frequency", o->showFrequency,
                      "the frequency view (magnitude spectrum) instead of the removal");
    }
}

// Contains %04d, so it must be printed as data with fputs and never be used as a format string.
// The promises and exit numbers in it describe behaviour in other code and have to be changed
// together with it.
const char kOutputNote[] =
    "Outputs come into being whole, under their name, only when the run succeeds. A file is\n"
    "written as an anonymous file in the output's folder (O_TMPFILE; where the file system has\n"
    "none, under a hidden name .NAME.velmora-XXXXXX) and linked under its name at the end, the\n"
    "report likewise. Numbered pictures (frame%04d.png) are written into a hidden folder beside\n"
    "them (.frame%04d.png.velmora-XXXXXX) and put in place together.\n"
    "  -y   replaces an existing output, also one that appeared during the run, keeping its\n"
    "       owner and mode. Old numbered pictures go only once the new ones are all in place,\n"
    "       and with them the old ones numbered on past the new (a reader would take them\n"
    "       for the rest of the sequence).\n"
    "  -n   never replaces: an existing output is refused before anything is read (numbered\n"
    "       pictures: any picture of the pattern); a file that appears under the name during\n"
    "       the run is left as it is, and the run fails (exit 1) with its own output removed.\n"
    "  neither: a terminal is asked about an existing output, elsewhere the run is refused; a\n"
    "       file that appears during the run is left, as with -n.\n"
    "A symbolic link is followed and its target replaced; a device, FIFO or socket is written\n"
    "straight through; stdout ('-') must not be a terminal, closed, or an input of the run. An\n"
    "output that is an input of the run (the same file, also through links) is refused.\n"
    "\n"
    "Stopped runs: a failure, a full disk, the file-size limit (ulimit -f; the message says so)\n"
    "and SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM and the other signals that\n"
    "end a process leave what was there as it was and nothing of the run. A signal that arrives\n"
    "while the outputs are put in place waits until they are. SIGKILL (kill -9, the OOM killer)\n"
    "cannot be caught: a file output leaves nothing where the file system has O_TMPFILE (ext4,\n"
    "XFS, Btrfs, tmpfs), else its hidden .NAME.velmora-XXXXXX; numbered pictures leave their\n"
    "hidden folder. The next run with an output in that folder names them in a warning.\n"
    "A signal ignored when the run starts (nohup, a background job) stays ignored.\n"
    "\n"
    "Damaged input: a truncated or garbled frame ends the stream there (Y4M), an undecodable\n"
    "picture is skipped and counted (other video files); every good frame is written, and a\n"
    "'velmora: warning:' line says after how many good frames the damage began and how many\n"
    "frames were written. Every reader keeps the size of its first picture: pictures of another\n"
    "size (a second Y4M header, a container's size change, a spliced DV block, a PNG of a\n"
    "sequence) are left out and counted, and the run goes on (exit 3). A stream whose parameters\n"
    "never became complete (a cut-off MPEG-TS's sound) is left out of the copy (exit 3). A pipe\n"
    "that gives no decodable picture in 64 MB (or 4 pictures' worth, if more) ends there as\n"
    "damage. A frame count is held only against the count a container's index holds (AVI,\n"
    "QuickTime/MP4). An input without frames gives an output without frames and a warning.\n"
    "\n"
    "Container bytes are reproducible: the same input and options give the same .mkv, .mov,\n"
    ".mp4 and .avi bytes in every run, whatever the number of CPUs or --threads.\n"
    "\n"
    "A .mp4 output is lossless H.264 in the High 4:4:4 Predictive profile. FFmpeg (ffplay, mpv,\n"
    "VLC, Kdenlive, Shotcut, OBS) decodes it; hardware decoders, browsers, QuickTime Player,\n"
    "Windows' Films & TV, phones and TVs mostly do not. For an editor that reads FFV1 use .mkv or\n"
    ".mov; for AviUtl and capture tools use .avi.\n"
    "\n"
    "Warnings ('velmora: warning: ...') go to stderr even with -q; -v adds the notes of FFmpeg's\n"
    "libraries.\n"
    "\n"
    "Exit status: 0 done; 1 failed (the message says why; a file output is not left behind);\n"
    "2 bad command line; 3 done, but the input was damaged (the good frames are written).\n";

// Holds %04d like the output note, so it too goes through fputs and not through printf as a
// format.
const char kStreamsNote[] =
    "Output formats, from the output's name (any other name is refused before anything is read):\n"
    "  .mkv             FFV1 (lossless) in Matroska, with every other stream of the input\n"
    "  .mov             FFV1 in QuickTime, with the streams QuickTime holds\n"
    "  .mp4, .m4v       lossless H.264 (libx264 at qp 0; RGB through libx264rgb): 8- and 10-bit\n"
    "                   4:2:0/4:2:2/4:4:4 and gray, 8-bit RGB; other layouts are refused\n"
    "  .avi             HuffYUV where the input was HuffYUV and it holds the layout, else FFV1,\n"
    "                   with the audio AVI holds (PCM as it was); the rest is named and left out\n"
    "  .y4m, -          Y4M (video only); a FIFO or device without these endings gets Y4M too\n"
    "  frame%04d.png    numbered PNG pictures from 1 (video only); .png alone: one picture\n"
    "\n"
    "Streams: an .mkv/.mov/.mp4/.avi output carries every audio, subtitle, attachment and other\n"
    "video stream of the input, copied packet for packet with its timestamps, and the input's metadata\n"
    "and chapters. The cleaned video keeps its timestamps: a variable frame rate and a start\n"
    "offset (MPEG-TS) stay as they are. A stream the container cannot hold is named in a warning\n"
    "and left out; Y4M and PNG name every stream they leave out.\n"
    "--map (ffmpeg's syntax, repeatable) chooses: 0:v:1 the second video stream (the first video\n"
    "a map names is the one cleaned), 0:a the audio, 0:a:0 the first audio, 0:3 stream 3, 0:s\n"
    "subtitles, 0:t attachments, 0:d data; -0:a drops what it names; a trailing ? lets a map\n"
    "match nothing. Without a positive map every stream is taken and FFmpeg's best video cleaned.\n"
    "\n"
    "Layouts are kept: RGB (HuffYUV RGB24/BGRA, FFV1 GBR at any depth) stays RGB and goes through\n"
    "the same full-range BT.601 mapping as an RGB PNG; a palette picture becomes RGB; 4:4:0,\n"
    "4:1:1, 4:1:0 and every bit depth are kept. Where nothing is removed the pictures come out\n"
    "bit for bit. Where a layout cannot be kept a warning says what changed: Y4M holds no RGB\n"
    "(written as full-range 4:4:4), no 4:4:0 or 4:1:0 (chroma rows repeated); Matroska cannot\n"
    "mark an AAC stream's priming samples to be skipped (a .mov output keeps the mark), and keeps\n"
    "a QuickTime timecode track only as a tag (a warning says so).\n"
    "Input can be numbered PNG pictures too (frame%04d.png, the first numbered 0 to 4, 25 per\n"
    "second).\n";

// The list as shown in messages. It repeats the names in IsCommand and those given to
// add_subcommand, so a new command has to be entered in all three places.
const char kCommands[] = "detect, process, view, demo or help";

// Decides both which word may start a run and which help topics are commands. RunHelp passes an
// accepted name on to get_subcommand, which throws for a name that was never added, so each name
// here needs its subcommand. The match is exact, including case.
bool IsCommand(const std::string& s) {
    return s == "detect" || s == "process" || s == "view" || s == "demo" || s == "help";
}

// Prints the message with a pointer to the help and returns the usage status, so a caller can
// report and leave in one return statement.
int UsageFailure(const std::string& message) {
    std::fprintf(stderr, "velmora: %s\n", message.c_str());
    std::fprintf(stderr, "Run 'velmora --help' or 'velmora <command> --help' for the options.\n");
    return kExitUsage;
}

// The command named on the line, found before CLI11 sees it so that a
// mistyped one is named as such: the first word that is no option (nor the
// value of --cpu).
int CheckCommandWord(int argc, char** argv) {
    // The result is -1 when CLI11 may go on and an exit status otherwise. Help and version are
    // only noted, not acted on at once, so that a mistyped command after --help is still named.
    bool helpOrVersion = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // --cpu is the one global option with a separate value. In "--cpu X process" the X would
        // otherwise be taken for an unknown command. The form --cpu=X is a single word and is
        // skipped as an option below.
        if (a == "--cpu") {
            ++i;
            continue;
        }
        if (a == "--help" || a == "-h" || a == "--version") helpOrVersion = true;
        // A lone "-" is no option but a word, so it is refused as an unknown command, and so is an
        // empty argument. The test for empty comes first because a[0] is looked at next.
        if (!a.empty() && a[0] == '-' && a != "-") continue;
        // The first command found settles it; the words after it are left to CLI11.
        if (IsCommand(a)) return -1;
        return UsageFailure("unknown command '" + a + "' (the commands: " + kCommands + ")");
    }
    // Reached when the line holds no plain word at all. Only --help, -h or --version make sense
    // then.
    if (helpOrVersion) return -1;
    return UsageFailure(std::string("a command is needed: ") + kCommands);
}

// The names --cpu takes: the scalar references and every instruction set this
// build has kernels for (common/cpu.h), in the order of the enumeration.
std::vector<std::string> CpuChoices() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < kCpuSetCount; ++i) {
        const CpuSet s = static_cast<CpuSet>(i);
        // The test is about what was built, so the list is the same on every machine that runs
        // this binary. CommandLine::cpu is later checked against exactly these names.
        if (CpuSetBuilt(s)) names.emplace_back(CpuSetName(s));
    }
    return names;
}

// "a, b or c".
std::string ListOfChoices(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // With three names, i = 1 adds a comma because 2 is not 3, and i = 2 adds " or " because 3
        // is the size. Two names give "a or b", one stands alone, and an empty list gives an empty
        // text.
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// Everything the command line sets: the global options, each command's
// options and the subcommand each belongs to.
struct CommandLine {
    // Empty means no cap was asked for. CLI11 holds pointers to the fields of this struct, so it
    // must neither move nor go away before parsing is done.
    std::string cpu;
    bool yes = false, no = false, quiet = false, verbose = false;
    DetectOptions detect;
    ProcessOptions process;
    ViewOptions view;
    DemoOptions demo;
    std::string topic;
    // Owned by the CLI::App that made them, so they must not be deleted here or used after it is
    // gone. Dispatch asks each with parsed() to learn which command was given.
    CLI::App* det = nullptr;
    CLI::App* proc = nullptr;
    CLI::App* vw = nullptr;
    CLI::App* dm = nullptr;
    CLI::App* hp = nullptr;
};

// Must run before the subcommands are added: CLI11 copies settings such as fallthrough from the
// parent when a subcommand is created, so setting them afterwards would not reach it.
void AddGlobalOptions(CLI::App& app, CommandLine* c) {
    app.footer(
        "\nvelmora help COMMAND       the options of a command\n"
        "velmora help mapping       how samples map to the filter's units\n"
        "velmora help fit           the fits (default, --exact, --auto on captures)\n"
        "velmora help output        outputs, -y/-n, damaged input, warnings, exit status\n"
        "velmora help streams       output formats, the streams they carry, --map, layouts");
    app.name("velmora");
    app.set_version_flag("--version", "velmora " VELMORA_VERSION);
    // Exactly one command per run; none or a second one is a parse error.
    app.require_subcommand(1);
    // An option a subcommand does not know is offered to the main app. This lets "velmora process
    // in out -y" work as well as "velmora -y process in out".
    app.fallthrough();
    const std::vector<std::string> cpus = CpuChoices();
    // An unknown name fails the check while parsing and ends with the usage status, before any
    // input is opened. The help text and the check use the same list, so they cannot drift apart.
    app.add_option("--cpu", c->cpu,
                   "cap the kernels' instruction set: " + ListOfChoices(cpus) +
                       " (the sets this build has)")
        ->check(CLI::IsMember(cpus));
    app.add_flag("-y", c->yes, "replace an existing output without asking (keeps owner and mode)");
    app.add_flag("-n", c->no, "never replace an existing output");
    // process and view have a -q of their own, which takes the flag when it stands after the
    // command; ApplyGlobalOptions joins the two.
    app.add_flag("-q,--quiet", c->quiet, "no progress line and no notes (warnings still)");
    app.add_flag("-v,--verbose", c->verbose, "also the messages of FFmpeg's libraries");
}

// Like its siblings for the other commands, it binds the options straight to the struct the
// command will get and returns the subcommand, so that Dispatch can ask whether it was chosen.
CLI::App* AddDetect(CLI::App& app, DetectOptions* detect) {
    CLI::App* det =
        app.add_subcommand("detect", "find the strongest carriers of a channel without any hint");
    det->add_option("input", detect->input,
                    "Y4M file, - for stdin, PNG, or a video file FFmpeg decodes")
        ->required();
    det->add_option("--channel", detect->channel, "channel: y, cb or cr (default y)");
    det->add_option("--frames", detect->frames, "frames averaged (1..100000, default 10)");
    det->add_option("--max", detect->maxCarriers, "carriers reported at most (1..8, default 3)");
    det->add_flag("--json", detect->json, "print {\"carriers\":[...]}");
    det->add_flag("--keep-texture", detect->keepTexture,
                  "also report patterns that look like picture texture (over part of the "
                  "picture, moving with it)");
    // One word per --map. A greedy option would also take the input name when it follows the map.
    det->add_option("--map", detect->map, "the video stream looked at, as ffmpeg names it (0:v:1)")
        ->allow_extra_args(false);
    det->footer(
        "\nGlobal options (before or after the command): --cpu, -q, -v; see velmora --help.");
    return det;
}

// The positionals are filled in the order they are added, so input has to come before output. Both
// are required, and a line that lacks one never reaches RunProcess.
CLI::App* AddProcess(CLI::App& app, ProcessOptions* process) {
    CLI::App* proc = app.add_subcommand("process", "remove carriers from a video or a PNG");
    proc->add_option("input", process->input,
                     "Y4M file, - for stdin, PNG, or a video file FFmpeg decodes")
        ->required();
    proc->add_option("output", process->output,
                     "by its name: .mkv (FFV1, every other stream copied), .mov (FFV1), .mp4 "
                     "(lossless H.264), .y4m or - (Y4M), frame%04d.png (numbered pictures), or "
                     ".png for a PNG input")
        ->required();
    AddCarrierOptions(proc, &process->carrier, true);
    // The allowed words are checked here at parse time, so a typing error such as "locl" is a
    // usage failure and the command sees only one of the three.
    proc->add_option("--fit", process->carrier.fit,
                     "--auto carriers: auto (chosen by what the clip shows), whole (one amplitude "
                     "and phase per "
                     "frame) or local (amplitude and phase follow the picture)")
        ->check(CLI::IsMember({"auto", "whole", "local"}));
    proc->add_option("--fields", process->carrier.fields,
                     "--auto carriers: fit the two fields of interlaced video apart: auto (Y4M "
                     "It/Ib/Im, the "
                     "decoder's field order, or measured), on, off")
        ->check(CLI::IsMember({"auto", "on", "off"}));
    proc->add_flag(
        "--no-track", process->carrier.noTrack,
        "--auto carriers: keep the found frequency instead of following it frame by frame");
    // Repeatable, with one value each time: in "--map 0:v:1 in.avi out.mkv" the two file names
    // stay positionals and are not read as more maps.
    proc->add_option("--map", process->map,
                     "ffmpeg's stream choice, repeatable: 0:v:1 cleans the second video stream, "
                     "-0:a drops the audio, 0:a:0 keeps only the first audio (with 0:v), 0:3 is "
                     "stream 3; default: every stream")
        ->allow_extra_args(false);
    proc->add_option("--threads", process->threads, "worker threads (0 = all cores, up to 256)");
    // Separate from the global -q and stored in the command's own options; either one is enough to
    // silence the run.
    proc->add_flag("-q,--quiet", process->quiet, "no progress line, notes or summary");
    proc->add_option(
        "--report", process->report,
        "per-frame amplitudes before/after and frequency to FILE.json, FILE.csv or FILE.svg");
    proc->footer(
        "\nGlobal options (before or after the command): -y, -n, -v, --cpu; see velmora --help.\n"
        "velmora help fit: the fits; velmora help mapping: samples and units;\n"
        "velmora help output: -y/-n, damaged input, exit status; velmora help streams: formats, --map.");
    return proc;
}

// Here the kind is the first positional, as in "view spectrum in.png out.png". A forgotten kind
// therefore puts the input name in its place, and the membership check turns it down.
CLI::App* AddView(CLI::App& app, ViewOptions* view) {
    CLI::App* vw = app.add_subcommand("view", "the period, spectrum or removed view as PNG or Y4M");
    vw->add_option("kind", view->kind, "period, spectrum or removed")
        ->required()
        ->check(CLI::IsMember({"period", "spectrum", "removed"}));
    vw->add_option("input", view->input,
                   "Y4M file, - for stdin, PNG, or a video file FFmpeg decodes")
        ->required();
    vw->add_option("output", view->output,
                   "PNG (one frame, see --frame), or every frame (4:4:4) as .y4m/-, .mkv, .mov, "
                   ".mp4 or frame%04d.png")
        ->required();
    // The same carrier options as process, bound to this command's own struct, so the two never
    // share values.
    AddCarrierOptions(vw, &view->carrier, true);
    vw->add_option("--frame", view->frame, "frame written to a PNG output (from 0)");
    vw->add_option("--map", view->map, "the video stream shown, as ffmpeg names it (0:v:1)")
        ->allow_extra_args(false);
    vw->add_option("--gain", view->gain, "removed view: amplification (0 = automatic)");
    vw->add_flag("-q,--quiet", view->quiet, "no notes");
    vw->footer(
        "\nGlobal options (before or after the command): -y, -n, -v, --cpu; see velmora --help.\n"
        "velmora help output: -y/-n, damaged input, exit status; velmora help streams: formats, --map.");
    return vw;
}

// Nothing is required here, so "velmora demo" alone runs with the values DemoOptions starts with.
CLI::App* AddDemo(CLI::App& app, DemoOptions* demo) {
    CLI::App* dm = app.add_subcommand(
        "demo", "make a sample with a slanted carrier, find it, remove it, show it");
    dm->add_option("--out", demo->out, "folder for the pictures (default velmora-demo)");
    dm->add_option("--width", demo->width, "sample width (64..4096, default 960)");
    dm->add_option("--height", demo->height, "sample height (64..4096, default 540)");
    dm->add_option("--seed", demo->seed, "seed of the picture and its noise");
    return dm;
}

// velmora help [TOPIC]: the overview, a note or a command's options.
int RunHelp(CLI::App& app, const std::string& topic) {
    // Without a topic this prints the help of the main app, built by the formatter directly. The
    // notes are tried before the commands, and some have several names: "exit" and "warnings" lead
    // to the output note, "formats" and "map" to the one on streams.
    if (topic.empty()) {
        std::fputs(
            app.get_formatter()->make_help(&app, "velmora", CLI::AppFormatMode::Normal).c_str(),
            stdout);
    } else if (topic == "mapping") {
        std::fputs(kMappingNote, stdout);
    } else if (topic == "fit") {
        std::printf("%s\n", kFitNote);
    } else if (topic == "streams" || topic == "formats" || topic == "map") {
        std::fputs(kStreamsNote, stdout);
    } else if (topic == "output" || topic == "exit" || topic == "warnings") {
        std::fputs(kOutputNote, stdout);
    } else if (IsCommand(topic)) {
        // The subcommand is certain to exist because IsCommand accepted the name. This covers
        // "help help" as well.
        std::fputs(app.get_subcommand(topic)->help().c_str(), stdout);
    } else {
        // An unknown topic is a usage failure on stderr, so a script that asks for it does not get
        // status 0.
        return UsageFailure("velmora help: no topic '" + topic +
                            "' (a command, or mapping, fit, output, streams)");
    }
    return kExitOk;
}

// The global options take effect: the overwrite policy, FFmpeg's messages,
// -q for the commands that have it, the instruction-set cap. -1 when done,
// else the exit status of a usage failure.
int ApplyGlobalOptions(CommandLine* c) {
    // Checked by hand before any setting is changed, so a contradictory line leaves the overwrite
    // policy untouched.
    if (c->yes && c->no) return UsageFailure("-y and -n do not go together");
    // With neither flag the policy is kAsk. The case of both is already gone, so the order of the
    // two tests does not matter.
    SetOverwritePolicy(c->yes ? Overwrite::kYes : (c->no ? Overwrite::kNo : Overwrite::kAsk));
    SetLibavVerbose(c->verbose);
    // Combined with "or", so the global flag can switch quiet on but never switches off a -q given
    // to the command itself.
    c->process.quiet = c->process.quiet || c->quiet;
    c->view.quiet = c->view.quiet || c->quiet;
    if (!c->cpu.empty()) {
        CpuSet cap = kCpuC;
        // Parsing comes first because it fills cap, and the cap is only set if that worked; zero
        // means failure for both calls. The names were checked at parse time, so a failure here is
        // no typing error and is thrown as a CliError, which ends with status 1 and not the usage
        // status 2.
        if (ParseCpuSet(c->cpu.c_str(), &cap) == 0 || SetCpuCap(cap) == 0) {
            throw CliError("--cpu " + c->cpu + " could not be applied");
        }
    }
    return -1;
}

// Returns the exit status of the run. Errors the commands throw are not caught here but pass up to
// VelmoraMain; only CLI11's own exceptions from parsing are handled on the spot.
int Dispatch(int argc, char** argv) {
    ResetRunFiles();
    // Exit statuses are zero or more, so -1 is free to mean "go on". ApplyGlobalOptions below uses
    // the same convention.
    if (const int bad = CheckCommandWord(argc, argv); bad >= 0) return bad;
    CLI::App app{"velmora " VELMORA_VERSION
                 " - finds and removes beat noise (periodic stripes) in video"};
    CommandLine c;
    // The global options go first so that each subcommand created after this inherits fallthrough.
    AddGlobalOptions(app, &c);
    c.det = AddDetect(app, &c.detect);
    c.proc = AddProcess(app, &c.process);
    c.vw = AddView(app, &c.view);
    c.dm = AddDemo(app, &c.demo);
    c.hp = app.add_subcommand("help", "velmora help [COMMAND|mapping|fit|output|streams]");
    c.hp->add_option("topic", c.topic, "a command, or mapping, fit, output, streams");

    // Help and version requests arrive as exceptions too. Their classes derive from ParseError, so
    // they have to be caught before it, or --help would end as a usage failure.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // For these requests exit() prints the text to stdout and returns 0, so the result still
        // goes through CheckStdout.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The message is CLI11's, but the status is this tool's: CLI11's exit() would return its
        // own error numbers in place of the usage status.
        return UsageFailure(e.what());
    }
    // Help comes before the global options are applied, so it changes no setting and answers even
    // when -y and -n are both present.
    if (c.hp->parsed()) return RunHelp(app, c.topic);
    if (const int bad = ApplyGlobalOptions(&c); bad >= 0) return bad;
    // The kernel tables, picked once the cap is set, for the whole run.
    const KernelContext& kernels = DefaultKernelContext();
    // Parsing demanded exactly one subcommand and help has already returned, so one of these four
    // is true. The last return only serves a command that was added without a line here.
    if (c.det->parsed()) return RunDetect(c.detect, kernels);
    if (c.proc->parsed()) return RunProcess(c.process, kernels);
    if (c.vw->parsed()) return RunView(c.view, kernels);
    if (c.dm->parsed()) return RunDemo(c.demo, kernels);
    return kExitUsage;
}

// Whatever went to stdout (results, --help, --version) must have arrived:
// a full disk or a closed pipe is a failure.
int CheckStdout(int status) {
    // Cleared so that a value left by some earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    // fflush reports what is still in the buffer; ferror also finds a write that failed earlier in
    // the run. In that second case the reason is gone, errno may still be 0, and the message says
    // only that a write failed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // Saved at once, because fprintf may change errno before the text is chosen.
        const int err = errno;
        std::fprintf(stderr, "velmora: cannot write to stdout: %s\n",
                     err == EPIPE ? "the reading side closed the pipe"
                                  : (err != 0 ? ErrnoText(err).c_str() : "a write failed"));
        // Only a status that claims results is turned into a failure: 0 and 3 become 1, while 1
        // and 2 stay, since they already tell of an earlier problem.
        return status == kExitOk || status == kExitDamaged ? kExitFailure : status;
    }
    return status;
}

}  // namespace

// The outermost layer: no exception derived from std::exception leaves it, and each kind gets its
// message and status. The specific handlers stand before the general one, since std::bad_alloc is
// itself a std::exception and would otherwise be called an internal error.
int VelmoraMain(int argc, char** argv) {
    // A closed pipe shows up as EPIPE from write(), reported with a message.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // Dispatch has to finish before stdout is checked, which the nesting ensures. A thrown
        // error skips the check, as its status is a failure anyway.
        return CheckStdout(Dispatch(argc, argv));
    } catch (const UsageError& e) {
        // Pushes out what was already printed before the message is written, so the two appear in
        // order when both streams go to the same place. A failed flush is ignored because the
        // status is already a failure.
        std::fflush(stdout);
        return UsageFailure(e.what());
    } catch (const CliError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "velmora: %s\n", e.what());
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        // A fixed text with nothing to assemble, so reporting does not need to build a string when
        // memory has run out.
        std::fprintf(stderr, "velmora: out of memory\n");
        return kExitFailure;
    } catch (const std::exception& e) {
        // Also catches CLI11 errors raised outside parsing, such as one from get_subcommand for a
        // name that was not added; they point to a mistake in the program and not in the command
        // line.
        std::fprintf(stderr, "velmora: internal error: %s\n", e.what());
        return kExitFailure;
    }
}
