// Numbered PNG pictures read as the frames of one video.
#include <sys/stat.h>

#include "cli/media/errors.h"
#include "cli/media/frame_source.h"
#include "cli/media/png_io.h"

namespace {

// Any kind of entry counts and links are followed, so a name that exists but holds no readable PNG
// still takes its number in the run; decoding decides about it later.
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Alpha is recorded for RGB alone: gray with alpha gets the same one-plane format as plain gray,
// so the two can mix in one sequence.
PictureFormat FormatOfPng(const PngImage& png) {
    PictureFormat f;
    f.width = png.width;
    f.height = png.height;
    f.bitDepth = png.bitDepth;
    if (png.IsGray()) {
        f.chroma = Chroma::kMono;
    } else {
        f.chroma = Chroma::k444;
        f.rgb = true;
        f.alpha = png.HasAlpha();
    }
    return f;
}

// Chroma is not compared because FormatOfPng derives it from the same test as rgb: kMono when rgb
// is false, k444 when it is true.
bool SameLayout(const PictureFormat& a, const PictureFormat& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb && a.alpha == b.alpha &&
           a.bitDepth == b.bitDepth;
}

std::string SizeAndLayout(const PictureFormat& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) + " " + LayoutName(f);
}

// PNG's R, G, B (, A) into planes G, B, R (, A); gray into one plane.
void ToPlanes(const PngImage& png, const PictureFormat& f, Y4mFrame& frame) {
    frame.params.clear();
    frame.pts = kNoTimestamp;
    frame.duration = 0;
    frame.data.resize(f.FrameBytes());
    const size_t n = static_cast<size_t>(f.width) * static_cast<size_t>(f.height);
    const bool wide = f.bitDepth > 8;
    // Indexed by plane, giving the PNG channel: plane 0 (G) reads channel 1, plane 1 (B) channel
    // 2, plane 2 (R) channel 0, plane 3 alpha.
    static const int32_t kChannelOf[4] = {1, 2, 0, 3};
    for (int32_t plane = 0; plane < f.PlaneCount(); ++plane) {
        const int32_t c = f.rgb ? kChannelOf[plane] : 0;
        uint8_t* dst = frame.data.data() + f.PlaneOffset(plane);
        for (size_t i = 0; i < n; ++i) {
            // The step is the picture's channel count, not the plane count, so gray with alpha
            // (two channels, one plane) passes over the alpha: pixel 5 comes from samples[10].
            const uint16_t v = png.samples[i * static_cast<size_t>(png.channels) +
                                           static_cast<size_t>(c)];
            if (wide) {
                // Low byte first: 0x1234 is stored as 34 12.
                dst[2 * i] = static_cast<uint8_t>(v);
                dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                dst[i] = static_cast<uint8_t>(v);
            }
        }
    }
}

class PngSequence : public FrameSource {
  public:
    explicit PngSequence(const std::string& pattern) : pattern_(pattern) {
        // The first number as ffmpeg looks for it: 0 to 4.
        for (int64_t n = 0; n <= 4 && next_ < 0; ++n) {
            if (FileExists(NumberedName(pattern, n))) next_ = n;
        }
        if (next_ < 0) {
            throw CliError("input '" + pattern + "': no file of that pattern (" +
                           NumberedName(pattern, 0) + " ... " + NumberedName(pattern, 4) +
                           " tried as the first)");
        }
        while (FileExists(NumberedName(pattern, next_ + count_))) ++count_;
        // Decoded here for its format alone; ReadFrame decodes the file again. A CliError leaves
        // the constructor, so this first picture must be readable, unlike the later ones.
        const PictureFormat f = FormatOfPng(ReadPng(NumberedName(pattern, next_)));
        header_ = MakeY4mHeader(Y4mFormOf(f), "FULL");
        // The header was made from the Y4M form, which may be another layout, so the pictures' own
        // format is put back for ReadFrame to compare and fill by.
        header_.format = f;
    }
    const Y4mHeader& Header() const override { return header_; }
    MediaTags Tags() const override { return MediaTags{}; }
    int64_t FramesRead() const override { return read_; }
    int64_t EstimatedFrames() const override { return count_; }
    ReadDamage Damage() const override { return damage_; }
    std::string Describe() const override {
        return "PNG pictures " + SizeAndLayout(header_.format);
    }

    // A picture that cannot be read, or of another size or layout, is
    // skipped and counted, as a decoder's undecodable picture is.
    bool ReadFrame(Y4mFrame& frame) override {
        const PictureFormat& f = header_.format;
        while (true) {
            const std::string name = NumberedName(pattern_, next_);
            // The first missing number ends the video, even when higher ones exist.
            if (!FileExists(name)) return false;
            // Moved on before decoding, so that each continue below goes to the next file instead
            // of trying the same one forever.
            ++next_;
            PngImage png;
            try {
                png = ReadPng(name);
            } catch (const CliError& e) {
                // Only the first failure is described; later ones just raise the count.
                if (!damage_.Any()) {
                    damage_.firstFrame = read_;
                    damage_.what = e.what();
                }
                ++damage_.undecodable;
                continue;
            }
            const PictureFormat g = FormatOfPng(png);
            if (!SameLayout(g, f)) {
                NoteOtherSize(damage_, read_, SizeAndLayout(g) + " (" + name + ")",
                              SizeAndLayout(f));
                continue;
            }
            ToPlanes(png, f, frame);
            if (png.channels == 2 && !warnedAlpha_) {
                warnedAlpha_ = true;
                PrintWarning("input '" + pattern_ + "': the gray pictures' alpha is left out");
            }
            ++read_;
            return true;
        }
    }

  private:
    std::string pattern_;
    int64_t next_ = -1;  // number of the next file
    int64_t read_ = 0;
    // Length of the unbroken run of names found at opening; an estimate, as ReadFrame looks for
    // each file anew.
    int64_t count_ = 0;
    Y4mHeader header_;
    ReadDamage damage_;
    bool warnedAlpha_ = false;
};

}  // namespace

std::unique_ptr<FrameSource> OpenPngSequence(const std::string& pattern) {
    return std::make_unique<PngSequence>(pattern);
}
