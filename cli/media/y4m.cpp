/*
 * Reads and writes YUV4MPEG2 streams and works out how their planes lie in memory. ParseY4mHeader
 * turns a header line into checked fields plus the raw tokens, and Serialize writes the tokens
 * back, so fields this code does not interpret survive. Y4mReader parses the header when
 * constructed; each ReadFrame then takes a FRAME line and a payload whose size follows from the
 * layout in force. Y4mWriter sends its header when constructed and a marker with the payload per
 * frame. PictureFormat's plane arithmetic underlies both sides, and the colour space functions
 * translate between layouts and names.
 */
#include "cli/media/y4m.h"

#include <algorithm>
#include <cstring>

#include "cli/media/errors.h"
#include "cli/media/io.h"

namespace {

// These bound how much of a line is gathered when input that is not Y4M has no end of line.
constexpr size_t kMaxHeaderLine = 4096;
constexpr size_t kMaxFrameLine = 1024;
constexpr char kMagic[] = "YUV4MPEG2";
constexpr size_t kMagicLen = 9;

// Strict decimal integer with optional sign; false on anything else or
// beyond +-2^62.
bool ParseInt(std::string_view s, int64_t* value) {
    if (s.empty()) return false;
    bool negative = false;
    size_t i = 0;
    if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        i = 1;
    }
    // A sign alone is not a number.
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        // Tested before the multiplication, so v * 10 + 9 stays well below INT64_MAX and the
        // signed arithmetic cannot overflow.
        if (v > (int64_t{1} << 62) / 10) return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = negative ? -v : v;
    return true;
}

// Both outputs are written only when the whole text is valid. Zeros pass here: the header parser
// refuses them for the frame rate but accepts them for the pixel aspect.
bool ParseRatio(std::string_view s, int32_t* num, int32_t* den) {
    const size_t colon = s.find(':');
    if (colon == std::string_view::npos) return false;
    int64_t n = 0, d = 0;
    if (!ParseInt(s.substr(0, colon), &n) || !ParseInt(s.substr(colon + 1), &d)) return false;
    if (n < 0 || d < 0 || n > INT32_MAX || d > INT32_MAX) return false;
    *num = static_cast<int32_t>(n);
    *den = static_cast<int32_t>(d);
    return true;
}

// Bytes for a message: printable ASCII as is, others as \xNN, at most `max`.
std::string Quoted(std::string_view s, size_t max = 24) {
    std::string out = "'";
    static const char hex[] = "0123456789abcdef";
    // The limit counts input bytes, not characters of the result, where an escaped byte takes
    // four. The quote itself is escaped so that the closing one stays unambiguous.
    for (size_t i = 0; i < s.size() && i < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 32 && c < 127 && c != '\'') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (s.size() > max) out += "...";
    return out + "'";
}

// Divides by 2^s rounding up: the shift rounds down, and negating before and after turns that
// round. For v = 5 and s = 1, -5 >> 1 is -3, giving 3. Rounding up gives the last odd column or
// row a chroma sample, and a side of 1 still has one.
int32_t CeilShift(int32_t v, int s) {
    return static_cast<int32_t>(-((-static_cast<int64_t>(v)) >> s));
}

}  // namespace

// --- PictureFormat -----------------------------------------------------------

int32_t PictureFormat::PlaneCount() const {
    // Mono has one plane whatever `alpha` says, so alpha beside mono adds no bytes.
    if (chroma == Chroma::kMono) return 1;
    return alpha ? 4 : 3;
}

// Planes 0 and 3 (luma and alpha) have full size in both directions; only planes 1 and 2 are
// subsampled. A 1920x1080 picture in k410 has chroma planes of 480x270.
int32_t PictureFormat::PlaneWidth(int32_t plane) const {
    if (plane == 0 || plane == 3) return width;
    switch (chroma) {
        case Chroma::k420:
        case Chroma::k422:
            return CeilShift(width, 1);
        case Chroma::k411:
        case Chroma::k410:
            return CeilShift(width, 2);
        default:
            return width;
    }
}

int32_t PictureFormat::PlaneHeight(int32_t plane) const {
    if (plane == 0 || plane == 3) return height;
    if (chroma == Chroma::k410) return CeilShift(height, 2);
    const bool halved = chroma == Chroma::k420 || chroma == Chroma::k440;
    return halved ? CeilShift(height, 1) : height;
}

size_t PictureFormat::PlaneBytes(int32_t plane) const {
    return static_cast<size_t>(PlaneWidth(plane)) * static_cast<size_t>(PlaneHeight(plane)) *
           static_cast<size_t>(BytesPerSample());
}

// Planes follow each other without padding, so the offset of plane PlaneCount() is the size of the
// frame. At one byte per sample, 1920x1080 in k420 has 2073600 luma bytes and 518400 per chroma
// plane: plane 2 starts at 2592000 and the frame takes 3110400.
size_t PictureFormat::PlaneOffset(int32_t plane) const {
    size_t offset = 0;
    for (int32_t p = 0; p < plane; ++p) offset += PlaneBytes(p);
    return offset;
}

size_t PictureFormat::FrameBytes() const { return PlaneOffset(PlaneCount()); }

// --- colour spaces -------------------------------------------------------------

std::string ColourSpaceName(Chroma chroma, bool alpha, int32_t bitDepth) {
    std::string base;
    switch (chroma) {
        case Chroma::k420:
            // Eight-bit 4:2:0 names its chroma position, while the deep form needs the bare "420"
            // to become "420p10".
            base = bitDepth > 8 ? "420" : "420jpeg";
            break;
        case Chroma::k422:
            base = "422";
            break;
        case Chroma::k411:
            base = "411";
            break;
        case Chroma::k444:
            base = alpha ? "444alpha" : "444";
            break;
        case Chroma::kMono:
            base = "mono";
            break;
        case Chroma::k440:
            base = "440";
            break;
        case Chroma::k410:
            base = "410";
            break;
    }
    if (bitDepth > 8) {
        // Mono takes its depth without the 'p', giving "mono10" beside "422p10", the spellings
        // that ParseColourSpace reads.
        if (chroma != Chroma::kMono) base += 'p';
        base += std::to_string(bitDepth);
    }
    return base;
}

// True for the layouts whose ColourSpaceName is one ParseColourSpace reads back; alpha has such a
// name only as 8-bit 4:4:4.
bool Y4mCanHold(const PictureFormat& f) {
    if (f.rgb || f.chroma == Chroma::k440 || f.chroma == Chroma::k410) return false;
    if (f.chroma == Chroma::k411 && f.bitDepth > 8) return false;
    return !f.alpha || (f.chroma == Chroma::k444 && f.bitDepth == 8);
}

// Gives a layout that Y4mCanHold accepts, leaving one that already fits as it is. A replaced YCbCr
// layout gets at least as many chroma samples as before, so no colour resolution is lost.
PictureFormat Y4mFormOf(const PictureFormat& format) {
    PictureFormat f = format;
    if (f.rgb || f.chroma == Chroma::k440) f.chroma = Chroma::k444;
    // The order of these two steps matters: 10-bit k410 first becomes k411, which Y4M holds only
    // at 8 bits, and then k422.
    if (f.chroma == Chroma::k410) f.chroma = Chroma::k411;
    if (f.chroma == Chroma::k411 && f.bitDepth > 8) f.chroma = Chroma::k422;
    f.rgb = false;
    // Decided last, on the final chroma: 8-bit RGB with alpha has become k444 by now and keeps its
    // alpha, while k420 loses it.
    f.alpha = f.alpha && f.chroma == Chroma::k444 && f.bitDepth == 8;
    return f;
}

std::string LayoutName(const PictureFormat& f) {
    std::string name;
    if (f.rgb) {
        name = f.alpha ? "gbrap" : "gbrp";
    } else if (f.chroma == Chroma::kMono) {
        name = "gray";
    } else {
        // Indexed by the numeric value of Chroma, so the table must follow the order of that enum.
        // The empty entry is mono's place, which the branch above handles.
        static const char* const kChroma[] = {"420", "422", "411", "444", "", "440", "410"};
        name = std::string(f.alpha ? "yuva" : "yuv") + kChroma[static_cast<int>(f.chroma)] + "p";
    }
    if (f.bitDepth > 8) name += std::to_string(f.bitDepth);
    return name;
}

// The outputs are set only on success. Whole names are tried first, so "420paldv" is found before
// the "420p" prefix is considered.
bool ParseColourSpace(std::string_view name, Chroma* chroma, bool* alpha, int32_t* bitDepth) {
    struct Plain {
        const char* name;
        Chroma chroma;
        bool alpha;
    };
    static const Plain plain[] = {
        {"420jpeg", Chroma::k420, false},  {"420paldv", Chroma::k420, false},
        {"420mpeg2", Chroma::k420, false}, {"420", Chroma::k420, false},
        {"411", Chroma::k411, false},      {"422", Chroma::k422, false},
        {"444", Chroma::k444, false},      {"444alpha", Chroma::k444, true},
        {"mono", Chroma::kMono, false},
    };
    for (const Plain& p : plain) {
        if (name == p.name) {
            *chroma = p.chroma;
            *alpha = p.alpha;
            *bitDepth = 8;
            return true;
        }
    }
    // High bit depth: 420pN, 422pN, 444pN, monoN with N in 9, 10, 12, 14, 16.
    struct Deep {
        const char* prefix;
        Chroma chroma;
    };
    static const Deep deep[] = {{"420p", Chroma::k420},
                                {"422p", Chroma::k422},
                                {"444p", Chroma::k444},
                                {"mono", Chroma::kMono}};
    for (const Deep& d : deep) {
        const size_t len = std::strlen(d.prefix);
        // A name no longer than its prefix has no depth, so a bare "420p" is not accepted.
        if (name.size() <= len || name.substr(0, len) != d.prefix) continue;
        const std::string_view digits = name.substr(len);
        if (digits == "9" || digits == "10" || digits == "12" || digits == "14" || digits == "16") {
            *chroma = d.chroma;
            *alpha = false;
            *bitDepth = digits == "9" ? 9 : (digits[1] - '0') + 10;
            return true;
        }
    }
    return false;
}

std::string SupportedColourSpaces() {
    return "420jpeg, 420mpeg2, 420paldv, 420, 411, 422, 444, 444alpha, mono, and 420pN, 422pN, "
           "444pN, "
           "monoN for N = 9, 10, 12, 14, 16";
}

// --- header --------------------------------------------------------------------

std::string Y4mHeader::Serialize() const {
    std::string line = kMagic;
    // Only the tokens are written. Changing `format` or the rate fields alone does not alter the
    // output; the matching token has to be set as well.
    for (const std::string& t : tokens) {
        line += ' ';
        line += t;
    }
    line += '\n';
    return line;
}

// Replaces the first token starting with `key`, or inserts a new one. `token` is the complete
// field including its letter, and the parsed members stay as they were.
void Y4mHeader::SetToken(char key, const std::string& token) {
    for (std::string& t : tokens) {
        if (!t.empty() && t[0] == key) {
            t = token;
            return;
        }
    }
    // Keep the customary order: W H F I A C before the X fields.
    size_t at = 0;
    while (at < tokens.size() && !tokens[at].empty() && tokens[at][0] != 'X') ++at;
    tokens.insert(tokens.begin() + static_cast<ptrdiff_t>(at), token);
}

void Y4mHeader::SetXToken(const std::string& name, const std::string& value) {
    // The '=' belongs to the prefix, so a name that merely begins another, such as COLOR and
    // COLORRANGE, does not match it.
    const std::string prefix = "X" + name + "=";
    for (std::string& t : tokens) {
        if (t.compare(0, prefix.size(), prefix) == 0) {
            t = prefix + value;
            return;
        }
    }
    tokens.push_back(prefix + value);
}

void Y4mHeader::RemoveXToken(const std::string& name) {
    const std::string prefix = "X" + name + "=";
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].compare(0, prefix.size(), prefix) == 0) {
            tokens.erase(tokens.begin() + static_cast<ptrdiff_t>(i));
            // Removes the first match only; returning at once also means the loop never goes on
            // over shifted indices.
            return;
        }
    }
}

// Expects the line without its end of line. Fields may come in any order, so the required ones and
// the ranges are checked after the loop. When a letter is repeated, the last value counts for the
// parsed members, while every token is kept.
Y4mHeader ParseY4mHeader(std::string_view line, const std::string& source) {
    if (line.size() < kMagicLen || line.substr(0, kMagicLen) != kMagic ||
        (line.size() > kMagicLen && line[kMagicLen] != ' ')) {
        throw CliError(source + " is not a YUV4MPEG2 stream (it starts with " + Quoted(line, 16) +
                       ")");
    }
    Y4mHeader h;
    bool haveW = false, haveH = false, haveF = false;
    int64_t w = 0, ht = 0;
    size_t pos = kMagicLen;
    while (pos < line.size()) {
        // Runs of spaces are skipped, so a token has at least one character and tok[0] and
        // substr(1) below are valid.
        if (line[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        const std::string_view tok = line.substr(pos, end - pos);
        pos = end;
        const std::string_view value = tok.substr(1);
        const std::string where = "Y4M header of " + source + ": ";
        switch (tok[0]) {
            case 'W':
                if (!ParseInt(value, &w)) throw CliError(where + "bad width field " + Quoted(tok));
                haveW = true;
                break;
            case 'H':
                if (!ParseInt(value, &ht))
                    throw CliError(where + "bad height field " + Quoted(tok));
                haveH = true;
                break;
            case 'F':
                if (!ParseRatio(value, &h.rateNum, &h.rateDen)) {
                    throw CliError(where + "bad frame rate field " + Quoted(tok) +
                                   " (expected Fnum:den)");
                }
                haveF = true;
                break;
            case 'I':
                if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr) {
                    throw CliError(where + "bad interlacing field " + Quoted(tok) +
                                   " (expected Ip, It, Ib or Im)");
                }
                h.interlace = value[0];
                break;
            case 'A':
                if (!ParseRatio(value, &h.aspectNum, &h.aspectDen)) {
                    throw CliError(where + "bad pixel aspect field " + Quoted(tok) +
                                   " (expected Anum:den)");
                }
                break;
            case 'C':
                if (!ParseColourSpace(value, &h.format.chroma, &h.format.alpha,
                                      &h.format.bitDepth)) {
                    throw CliError(where + "unsupported colour space " + Quoted(tok) +
                                   "; supported: " + SupportedColourSpaces());
                }
                break;
            case 'X':
                if (value.substr(0, 11) == "COLORRANGE=")
                    h.colourRange = std::string(value.substr(11));
                break;
            default:
                break;  // unknown fields are kept and otherwise ignored, as ffmpeg does
        }
        // Kept as text for Serialize, recognised or not; only runs of spaces between fields shrink
        // to one.
        h.tokens.emplace_back(tok);
    }
    const std::string where = "Y4M header of " + source + " ";
    if (!haveW) throw CliError(where + "has no width (W field)");
    if (!haveH) throw CliError(where + "has no height (H field)");
    if (!haveF) throw CliError(where + "has no frame rate (F field)");
    if (h.rateNum == 0 || h.rateDen == 0) {
        throw CliError(where + "gives frame rate " + std::to_string(h.rateNum) + ":" +
                       std::to_string(h.rateDen) + " (F field); both numbers must be positive");
    }
    // ParseInt lets negative and very large numbers through. The range is checked while the value
    // is still 64 bits wide, before it is narrowed to int32_t.
    if (w < 1 || w > kMaxSide) {
        throw CliError(where + "gives width " + std::to_string(w) + ", outside 1.." +
                       std::to_string(kMaxSide));
    }
    if (ht < 1 || ht > kMaxSide) {
        throw CliError(where + "gives height " + std::to_string(ht) + ", outside 1.." +
                       std::to_string(kMaxSide));
    }
    // Both sides can be within their limits and the frame still too large, hence a separate limit
    // on the product, computed in 64 bits.
    if (w * ht > kMaxPixels) {
        throw CliError(where + "gives a frame of " + std::to_string(w) + "x" + std::to_string(ht) +
                       ", too large (at most " + std::to_string(kMaxPixels) + " pixels)");
    }
    h.format.width = static_cast<int32_t>(w);
    h.format.height = static_cast<int32_t>(ht);
    return h;
}

// Builds the text and parses it, so tokens and members agree and the limits for read headers apply
// here too. It throws CliError for a layout Y4M has no name for, such as k440; Y4mFormOf gives one
// that has. Rate, interlacing and pixel aspect are fixed at 25:1, progressive and 1:1.
Y4mHeader MakeY4mHeader(const PictureFormat& format, const std::string& colourRange) {
    std::string line = std::string(kMagic) + " W" + std::to_string(format.width) + " H" +
                       std::to_string(format.height) + " F25:1 Ip A1:1 C" +
                       ColourSpaceName(format.chroma, format.alpha, format.bitDepth);
    if (!colourRange.empty()) line += " XCOLORRANGE=" + colourRange;
    return ParseY4mHeader(line, "generated header");
}

bool LooksLikeY4m(const uint8_t* bytes, size_t n) {
    // The length is tested first so that memcmp does not read past a short buffer. Only the magic
    // is compared; ParseY4mHeader also wants a space or the end after it.
    return n >= kMagicLen && std::memcmp(bytes, kMagic, kMagicLen) == 0;
}

// --- reader ----------------------------------------------------------------------

Y4mReader::Y4mReader(InputStream& in) : in_(in) {
    if (in_.Peek() < 0) throw CliError("input " + in_.Name() + " is empty (no Y4M header)");
    std::string line;
    bool tooLong = false;
    if (!in_.ReadLine(line, kMaxHeaderLine, &tooLong)) {
        // Without an end of line the input may be another format altogether. If the magic is
        // missing, the parser's first check throws and names the bytes found, which says more than
        // "too long" or "cut off".
        if (line.size() < kMagicLen || line.compare(0, kMagicLen, kMagic) != 0) {
            (void)ParseY4mHeader(line, in_.Name());  // names what the bytes are not
        }
        if (tooLong) {
            throw CliError("Y4M header of " + in_.Name() + " is longer than " +
                           std::to_string(kMaxHeaderLine) + " bytes (no end of line)");
        }
        throw CliError("Y4M header of " + in_.Name() +
                       " is cut off (the input ends before its end of line)");
    }
    header_ = ParseY4mHeader(line, in_.Name());
    // The layout of the frames being read; a later stream header can change it, while header_
    // keeps the first one.
    current_ = header_.format;
    dataStart_ = in_.Offset();
}

// Returns -1 when the size of the input is not known. The 6 is "FRAME" and its end of line, so
// 1280x720 in 8-bit k420 takes 1382400 + 6 bytes per frame. Parameters on FRAME lines make the
// true count smaller than the estimate.
int64_t Y4mReader::EstimatedFrames() const {
    if (in_.FileSize() < 0) return -1;
    const uint64_t perFrame = header_.format.FrameBytes() + 6;
    const uint64_t size = static_cast<uint64_t>(in_.FileSize());
    // The comparison comes first because the subtraction is unsigned and would wrap.
    return size > dataStart_ ? static_cast<int64_t>((size - dataStart_) / perFrame) : 0;
}

namespace {

// Compares what fixes the size and meaning of the payload; rate, interlacing and aspect are not
// part of it.
bool SameLayout(const PictureFormat& a, const PictureFormat& b) {
    return a.width == b.width && a.height == b.height && a.chroma == b.chroma &&
           a.alpha == b.alpha && a.bitDepth == b.bitDepth;
}

std::string SizeAndLayout(const PictureFormat& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) + " C" +
           ColourSpaceName(f.chroma, f.alpha, f.bitDepth);
}

}  // namespace

// Returns the next frame in the first header's layout, or false when the input ends between
// frames. An end anywhere else, or bytes that are not a marker, throws DamagedInput with the
// number of whole frames before it. After false, frame.data may still hold a frame that was
// skipped.
bool Y4mReader::ReadFrame(Y4mFrame& frame) {
    while (true) {
        if (in_.Peek() < 0) return false;
        const std::string done = "after " + std::to_string(framesRead_) + " whole frame" +
                                 (framesRead_ == 1 ? "" : "s") + " of " + in_.Name() + ": ";
        const size_t bytes = current_.FrameBytes();
        // Left without its closing bracket, as the two messages that use it end differently.
        std::string geometry = " (the header's W";
        geometry += std::to_string(current_.width) + " H" + std::to_string(current_.height) +
                    " C" + ColourSpaceName(current_.chroma, current_.alpha, current_.bitDepth) +
                    " makes frames of " + std::to_string(bytes) + " bytes";
        // Once a frame has been read, a missing marker suggests that the payload size is wrong, so
        // the message shows how it was derived. Before the first frame there is no such evidence.
        const std::string sizeHint =
            framesRead_ > 0 ? geometry + "; the data does not match that size)" : "";
        std::string line;
        bool tooLong = false;
        const bool complete = in_.ReadLine(line, kMaxFrameLine, &tooLong);
        // Joined streams carry a further header between frames. It is tested before the FRAME
        // check, which would reject it, and only its layout is taken over.
        if (line.compare(0, kMagicLen, kMagic) == 0 && line.size() > kMagicLen &&
            line[kMagicLen] == ' ') {
            if (!complete) throw DamagedInput(done + "a second stream header is cut off");
            try {
                current_ = ParseY4mHeader(line, in_.Name()).format;
            } catch (const CliError& e) {
                throw DamagedInput(done + "a second stream header: " + e.what());
            }
            continue;
        }
        if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
            // An input ending in "FRA" was cut inside a marker, whereas other text means the data
            // is out of step; the two get different messages.
            if (!complete && !tooLong && line.size() < 5 &&
                std::string_view("FRAME").substr(0, line.size()) == line) {
                throw DamagedInput(done + "the next FRAME marker is cut off");
            }
            throw DamagedInput(done + "expected a FRAME marker, found " + Quoted(line) + sizeHint);
        }
        if (!complete) {
            if (tooLong)
                throw DamagedInput(done + "FRAME line longer than " +
                                   std::to_string(kMaxFrameLine) + " bytes");
            throw DamagedInput(done + "the next FRAME line is cut off");
        }
        // Everything after "FRAME" is kept with its leading space, so WriteFrame can append it
        // unchanged.
        frame.params.assign(line, 5, std::string::npos);
        const size_t got = ReadPayload(frame, bytes);
        if (got != bytes) {
            throw DamagedInput(done + "the next frame is truncated: " + std::to_string(got) +
                               " of " +
                               std::to_string(bytes) + " bytes" + geometry + ")");
        }
        // A frame of another layout has been read whole, which keeps the stream in step, but it is
        // noted and skipped, and framesRead_ does not count it.
        if (SameLayout(current_, header_.format)) {
            ++framesRead_;
            return true;
        }
        NoteOtherSize(otherSizes_, framesRead_, SizeAndLayout(current_),
                      SizeAndLayout(header_.format));
    }
}

// Memory follows the data, not the header: a file too short for the frame
// is found so before anything is allocated, and the first frame from a
// pipe grows as its bytes arrive. The bytes there were: fewer than `bytes`
// when the input ends first.
size_t Y4mReader::ReadPayload(Y4mFrame& frame, size_t bytes) {
    const int64_t left = in_.Remaining();
    size_t got = 0;
    if (left >= 0 && static_cast<uint64_t>(left) < bytes) {
        // Nothing is read or allocated here: the shortfall is certain, and the caller throws on a
        // count other than `bytes`.
        got = static_cast<size_t>(left);
    } else if (left >= 0 || framesRead_ > 0 || frame.data.size() >= bytes) {
        frame.data.resize(bytes);
        got = in_.Read(frame.data.data(), bytes);
    } else {
        // Starts at 4 MiB, or at the buffer's size if larger, and doubles up to the frame: a 10
        // MiB frame goes through 4, 8 and 10 MiB.
        size_t cap = std::min(bytes, std::max(frame.data.size(), size_t{4} << 20));
        while (true) {
            frame.data.resize(cap);
            got += in_.Read(frame.data.data() + got, cap - got);
            // A read that does not fill the buffer is taken as the end of the input. frame.data
            // may then be longer than what arrived; only the returned count tells.
            if (got < cap || cap == bytes) break;
            cap = std::min(bytes, cap * 2);
        }
    }
    return got;
}

// --- writer ----------------------------------------------------------------------

Y4mWriter::Y4mWriter(OutputFile& out, const Y4mHeader& header)
    : out_(out), frameBytes_(header.format.FrameBytes()) {
    // Written on construction, so the header precedes every frame. Later changes to the caller's
    // header have no effect, and the payload size stays the one computed here.
    const std::string line = header.Serialize();
    out_.Write(line.data(), line.size());
}

// frame.data must hold at least frameBytes_ bytes in the header's layout; bytes beyond that are
// not written. The params bring their own leading space, so " Ip" gives "FRAME Ip" and empty ones
// a bare marker.
void Y4mWriter::WriteFrame(const Y4mFrame& frame) {
    const std::string marker = "FRAME" + frame.params + "\n";
    out_.Write2(marker.data(), marker.size(), frame.data.data(), frameBytes_);
    ++framesWritten_;
}
