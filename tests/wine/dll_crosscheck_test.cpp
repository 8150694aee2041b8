// The real velmora.auf under the minimal host (wine) against the native core:
// the same seeded frames and settings through both, compared byte for byte
// (every max_w column of every row) and title for title.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/kernel_context.h"
#include "common/alloc.h"
#include "engine/buffers.h"
#include "views/fft.h"
#include "views/overlay.h"
#include "host/case_file.h"
#include "shell/callbacks.h"
#include "support/fake_host.h"
#include "wine/wine_runner.h"
#include "filter/context.h"

namespace {

// The visible picture is w by h. The buffer around it is maxW by maxH, and maxW is the row stride
// in pixels.
struct Geometry {
    int32_t w, h, maxW, maxH;
};

// Both buffers hold maxW * maxH pixels. The case file stores no separate length for them, so the
// header's sizes must match the vectors.
struct FrameCase {
    CaseHeader header;
    std::vector<PixelYC> edit;
    std::vector<PixelYC> temp;
};

// Pixel content: mostly in the nominal ranges with a carrier on top, with runs
// of extreme values so saturation and lane wrap-around are reached.
void FillFrame(TestRng& rng, const CaseHeader& h, std::vector<PixelYC>& px) {
    // The style is drawn once, so a whole frame shares it. The columns past w and the rows past h
    // are filled as well, because the comparison covers the full buffer. The generator is shared
    // by the whole case list, so adding or removing a draw here changes all later cases of the
    // same seed.
    const int style = rng.Range(0, 3);
    const int32_t flat = rng.Range(0, 4096);
    for (int32_t r = 0; r < h.maxH; ++r) {
        for (int32_t x = 0; x < h.maxW; ++x) {
            PixelYC& p = px[static_cast<size_t>(r) * h.maxW + x];
            switch (style) {
                case 0:  // noise in the nominal ranges
                    p = PixelYC{static_cast<int16_t>(rng.Range(0, 4096)),
                                static_cast<int16_t>(rng.Range(-2048, 2048)),
                                static_cast<int16_t>(rng.Range(-2048, 2048))};
                    break;
                case 1:  // bright flat picture: coherent sums make the lanes wrap
                    // A flat of 3000 gives 3000, 952 and -952 in each pixel, so the two colour
                    // channels are always exact opposites.
                    p = PixelYC{static_cast<int16_t>(flat), static_cast<int16_t>(flat - 2048),
                                static_cast<int16_t>(2048 - flat)};
                    break;
                case 2: {  // picture plus stripes
                    // The texture term runs from 0 to 768 and the stripe term is 0 or 300, so v
                    // stays within 2048 to 3116. The stripes are three columns wide and slant by
                    // two columns a row. At x = 1, r = 1 the texture gives 48 * 8 = 384 and the
                    // stripe 300, so v is 2732.
                    int32_t v = 2048 + ((x * 37 + r * 11) % 97) * 8 + (((x + 2 * r) / 3) % 2) * 300;
                    p = PixelYC{static_cast<int16_t>(v), static_cast<int16_t>(v - 3000),
                                static_cast<int16_t>(rng.Range(-300, 300))};
                    break;
                }
                default:  // full 16-bit range with runs of extremes
                    int32_t pick = rng.Range(0, 5);
                    int16_t v = pick == 0   ? int16_t(-32768)
                                : pick == 1 ? int16_t(32767)
                                : pick == 2 ? int16_t(0)
                                            : static_cast<int16_t>(rng.Range(-32768, 32767));
                    // -v - 1 fits 16 bits for any v: -32768 becomes 32767 and 32767 becomes
                    // -32768. A plain -v would not fit for -32768.
                    p = PixelYC{v, static_cast<int16_t>(-v - 1), v};
                    break;
            }
        }
    }
}

// Most values come from the generator, but the check boxes and the stack residue come from index,
// so consecutive cases walk through them evenly.
FrameCase MakeCase(TestRng& rng, const Geometry& g, int index) {
    FrameCase c;
    CaseHeader& h = c.header;
    h.w = g.w;
    h.h = g.h;
    h.maxW = g.maxW;
    h.maxH = g.maxH;
    // The twelve settings follow the field order of FilterSettings, since ViewMagnitudes copies
    // them over as raw bytes. RunNative takes the first eight as tracks and the last four as
    // checks.
    h.settings[0] = rng.Range(0, 2);
    h.settings[1] = rng.Range(-256, 256);
    h.settings[2] = rng.Range(-256, 256);
    h.settings[3] = rng.Range(-256, 256);
    h.settings[4] = rng.Range(-256, 256);
    // Only the two coarse values are narrowed here; the fine values in 2 and 4 keep their full
    // range.
    if (rng.Range(0, 3) == 0) {  // low frequencies, where the windows of block mode are large
        h.settings[1] = rng.Range(-4, 4);
        h.settings[3] = rng.Range(-4, 4);
    }
    h.settings[5] = rng.Range(0, 3) == 0 ? 0 : rng.Range(0, 256);
    h.settings[6] = rng.Range(0, 3);
    h.settings[7] = rng.Range(0, 16);
    // Bit i of checks becomes settings[8 + i]. Index 13 is binary 1101, which sets 8, 10 and 11
    // and leaves 9 clear.
    const int checks = index % 16;  // every combination of the four check boxes
    for (int i = 0; i < 4; ++i) h.settings[8 + i] = (checks >> i) & 1;
    h.saving = rng.Range(0, 4) == 0;
    const int residues[4] = {4, 8, 12, 0};
    // The residue goes with the two lowest check bits, as both come from index: checks 0, 4, 8 and
    // 12 all get residue 4. RunNative does not read this field.
    h.stackResidue = residues[index % 4];
    const size_t pixels = static_cast<size_t>(g.maxW) * g.maxH;
    c.edit.resize(pixels);
    c.temp.resize(pixels);
    FillFrame(rng, h, c.edit);
    // The second buffer starts as arbitrary bits instead of zeros. It is part of the case, so both
    // sides start from the same bits.
    for (PixelYC& p : c.temp) {
        p = PixelYC{static_cast<int16_t>(rng.Next()), static_cast<int16_t>(rng.Next()),
                    static_cast<int16_t>(rng.Next())};
    }
    return c;
}

std::vector<FrameCase> MakeCases(uint64_t seed) {
    const Geometry geometries[] = {
        {1, 1, 1, 1},         {1, 1, 4, 1},           {2, 3, 2, 3},
        {3, 2, 4, 2},         {4, 1, 4, 1},           {5, 4, 7, 5},
        {6, 5, 7, 5},         {7, 6, 8, 6},           {13, 9, 16, 11},
        {17, 17, 19, 17},     {31, 24, 33, 24},       {64, 48, 64, 48},
        {97, 61, 99, 64},     {120, 90, 121, 90},     {255, 33, 258, 40},
        {512, 12, 512, 12},   {509, 20, 511, 20},     {720, 480, 720, 480},
        {641, 361, 644, 364}, {1279, 720, 1280, 720}, {1920, 1080, 1920, 1080},
    };
    TestRng rng(seed);
    std::vector<FrameCase> cases;
    int index = 0;
    for (const Geometry& g : geometries) {
        const bool big = static_cast<int64_t>(g.maxW) * g.maxH > 300000;
        // Sixteen repetitions cover each check box combination once for a geometry. The three big
        // geometries get four each, and their running index gives them checks 0 to 3, 4 to 7 and 8
        // to 11. Adding or moving a geometry shifts which combinations they see.
        const int reps = big ? 4 : 16;
        for (int k = 0; k < reps; ++k) cases.push_back(MakeCase(rng, g, index++));
    }
    // A run with settings and geometry unchanged, where the tables are reused.
    for (int k = 0; k < 4; ++k) {
        FrameCase c = MakeCase(rng, Geometry{96, 64, 100, 64}, 0);
        // Each case copies the one before it, so the settings of the last listed geometry run
        // through all four. Only settings[8] then alternates, with 9 and 10 held at zero. The
        // pixels and the saving flag are still drawn afresh.
        for (int i = 0; i < 12; ++i) c.header.settings[i] = cases.back().header.settings[i];
        c.header.settings[8] = k % 2;
        c.header.settings[9] = 0;
        c.header.settings[10] = 0;
        cases.push_back(std::move(c));
    }
    return cases;
}

// Brings the native title into the 16-bit units in which the result file holds the plug-in's
// title. A failed conversion returns a marker text, which then shows up as a title mismatch
// instead of ending the run.
std::u16string Cp932ToUtf16(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return u"<no iconv>";
    std::string in = bytes;
    std::vector<char> out(in.size() * 4 + 8);
    char* ip = in.data();
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return u"<invalid cp932>";
    std::u16string s;
    // op marks the end of what iconv wrote. Units are put together low byte first, so 0x42 0x30
    // becomes 0x3042; the unsigned casts keep bytes of 0x80 and above from being sign-extended.
    for (char* p = out.data(); p + 1 < op; p += 2) {
        s.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                          (static_cast<unsigned char>(p[1]) << 8)));
    }
    return s;
}

// title stays empty when nothing was written, and the test compares it even then, so the plug-in's
// record must hold an empty title too.
struct NativeResult {
    int result;
    bool titleWritten;
    std::u16string title;
    std::vector<PixelYC> frame;
};

// The same cases through the native core, in the same order, so the engine's
// kept state (buffers, carrier key) evolves as in the plug-in.
std::vector<NativeResult> RunNative(const std::vector<FrameCase>& cases) {
    std::vector<NativeResult> out;
    // One host serves all cases. Making a new one for each case, or releasing the buffers inside
    // the loop, would drop the state that this comparison is meant to carry along.
    FakeHost host;
    for (const FrameCase& c : cases) {
        const CaseHeader& h = c.header;
        host.SetGeometry(h.w, h.h, h.maxW, h.maxH);
        host.edit = c.edit;
        host.temp = c.temp;
        // Assigning the vectors can move their storage, so the pointers are taken again for each
        // case.
        host.info.ycp_edit = host.edit.data();
        host.info.ycp_temp = host.temp.data();
        for (int i = 0; i < 8; ++i) host.track[i] = h.settings[i];
        for (int i = 0; i < 4; ++i) host.check[i] = h.settings[8 + i];
        FakeHost::saving = h.saving;
        // The counter is cleared before each run, so titleWritten speaks of this case alone and
        // not of a title left by an earlier one.
        host.window.titleWrites = 0;
        NativeResult r;
        r.result = host.Run();
        r.titleWritten = host.window.titleWrites > 0;
        if (r.titleWritten) r.title = Cp932ToUtf16(host.window.title);
        r.frame = host.edit;
        out.push_back(std::move(r));
    }
    // saving is a static member, so it would otherwise stay set for whatever uses FakeHost next in
    // this process.
    FakeHost::saving = 0;
    ReleaseBuffers(&host.filter);
    return out;
}

// The layout is magic, count, then for each case the header, edit and temp with nothing between
// them. A pixel is written as 6 bytes, three 16-bit values. The function returns void because
// ASSERT_TRUE needs that.
void WriteCases(const std::string& path, const std::vector<FrameCase>& cases) {
    std::ofstream f(path, std::ios::binary);
    const uint32_t count = static_cast<uint32_t>(cases.size());
    f.write(reinterpret_cast<const char*>(&kCaseMagic), 4);
    f.write(reinterpret_cast<const char*>(&count), 4);
    for (const FrameCase& c : cases) {
        f.write(reinterpret_cast<const char*>(&c.header), sizeof c.header);
        f.write(reinterpret_cast<const char*>(c.edit.data()),
                static_cast<std::streamsize>(c.edit.size() * 6));
        f.write(reinterpret_cast<const char*>(c.temp.data()),
                static_cast<std::streamsize>(c.temp.size() * 6));
    }
    ASSERT_TRUE(f.good());
}

std::string Describe(const CaseHeader& h, size_t index) {
    std::string s = "case " + std::to_string(index) + ": " + std::to_string(h.w) + "x" +
                    std::to_string(h.h) + " max_w " + std::to_string(h.maxW) + " settings";
    for (int i = 0; i < 12; ++i) s += " " + std::to_string(h.settings[i]);
    return s;
}

// Magnitude of the bin each visible pixel of ShowSpectrum shows, from the
// case's input frame (with the carrier overlay when that runs first).
std::vector<double> ViewMagnitudes(const CaseHeader& h, const std::vector<PixelYC>& input,
                                   double* total) {
    // This copy relies on FilterSettings being the same size and order as the settings array.
    FilterSettings s;
    std::memcpy(&s, h.settings, sizeof s);
    std::vector<PixelYC> frame = input;
    // The carrier is drawn into a copy of the input, because the spectrum is then taken of the
    // picture with the overlay on it.
    if (s.showPeriod != 0) {
        std::vector<int16_t> cosT(static_cast<size_t>(h.maxW) * h.h), sinT(cosT.size());
        BuildCarrierTablesReference(HFreq(s), VFreq(s), h.w, h.h, h.maxW, cosT.data(), sinT.data());
        OverlayCarrier(DefaultKernelContext().filter.views, s,
                       FrameView{frame.data(), nullptr, h.w, h.h, h.maxW}, cosT.data());
    }
    // The transform works on sizes rounded up to powers of two, and the mirrored indices below
    // count back from these: a height of 480 gives p = 512.
    const int32_t p = RoundUpPow2(h.h), q = RoundUpPow2(h.w);
    ComplexMatrix m = AllocComplexMatrix(h.h, h.w);
    *total = 0;
    for (int32_t r = 0; r < h.h; ++r) {
        for (int32_t c = 0; c < h.w; ++c) {
            // Picks y, cb or cr by stepping through the pixel's three consecutive 16-bit fields,
            // so channel must be 0 to 2.
            const int16_t v = (&frame[static_cast<size_t>(r) * h.maxW + c].y)[s.channel];
            m[r][c].re = v;
            *total += std::abs(static_cast<double>(v));
        }
    }
    Fft2d(DefaultKernelContext().filter.views, h.h, h.w, -1, m);
    std::vector<double> mag(frame.size(), 0.0);
    // Quadrant 1 mirrors the rows, 2 both directions, 3 the columns, and 0 neither.
    const bool flipRows = s.quadrant == 1 || s.quadrant == 2;
    const bool flipCols = s.quadrant == 2 || s.quadrant == 3;
    for (int32_t e = 0; e < h.h; ++e) {
        for (int32_t j = 0; j < h.w; ++j) {
            // Mirroring reads the negative frequencies: with p = 512, e = 1 reads row 511. Index 0
            // stays where it is, as p - 0 would lie one past the last row.
            const int32_t r = flipRows && e != 0 ? p - e : e;
            const int32_t k = flipCols && j != 0 ? q - j : j;
            const ComplexF x = m[r][k];
            // Stored with the frame's stride, so that one index serves both the frame and this
            // array. The products are formed in double.
            mag[static_cast<size_t>(e) * h.maxW + j] =
                std::sqrt(double(x.re) * x.re + double(x.im) * x.im);
        }
    }
    ReleaseComplexMatrix(m);
    return mag;
}

// Index of the first pixel where the plug-in's frame differs from the native
// one, or the frame size when they agree. The C libraries of the two builds may
// round cos/sin of the FFT twiddles differently in the last bit; that moves
// only the phase colour of bins whose magnitude is rounding residue, and those
// differences, and no others, are forgiven.
size_t FirstSpectrumSafeDifference(const CaseHeader& h, const std::vector<PixelYC>& input,
                                   const std::vector<PixelYC>& native,
                                   const std::vector<PixelYC>& dll) {
    // settings 10 and 11 are showFrequency and showPhase; the phase colours need both.
    const bool phaseView = h.settings[10] != 0 && h.settings[11] != 0;
    std::vector<double> mag;
    double total = 0;
    for (size_t k = 0; k < native.size(); ++k) {
        if (std::memcmp(&native[k], &dll[k], sizeof(PixelYC)) == 0) continue;
        // Outside the phase view any difference counts, and within it a difference in y always
        // does. Only a difference confined to cb and cr goes on to the magnitude test.
        if (!phaseView || native[k].y != dll[k].y) return k;
        // The transform is costly, so it runs only at the first pixel that needs it, and total is
        // filled in by the same call. The limit is total / 65536: a 64 by 64 channel holding 2048
        // throughout sums to 8388608, which puts the limit at 128.
        if (mag.empty()) mag = ViewMagnitudes(h, input, &total);
        // float rounding residue of the transform: far below any real bin
        if (mag[k] > total * 0x1p-16) return k;
    }
    return native.size();
}

// Seed, and the instruction-set cap the plug-in runs under.
class DllCrossCheck : public ::testing::TestWithParam<std::tuple<uint64_t, const char*>> {};

// The cases go to a file, the plug-in runs over all of them in one host process, the native core
// repeats them here, and the results are then read back one by one in the same order.
TEST_P(DllCrossCheck, FramesAndTitlesMatchTheNativeCore) {
    const uint64_t seed = std::get<0>(GetParam());
    const std::string cap = std::get<1>(GetParam());
    std::printf("seed %llu, plug-in under VELMORA_CPU=%s\n", static_cast<unsigned long long>(seed),
                cap.c_str());
    const std::vector<FrameCase> cases = MakeCases(seed);
    // The folder is deleted when dir goes out of scope, so it must live until the results have
    // been read.
    const ScratchDir dir("crosscheck");
    ASSERT_FALSE(dir.path.empty()) << "no temporary folder";
    const std::string casesPath = dir.path + "/cases.bin";
    const std::string outPath = dir.path + "/results.bin";
    WriteCases(casesPath, cases);
    // The cap is set on the host's command only; the native run below is not given it.
    const WineRun run = RunMinihost(
        {"run", WinPath(DllPath()), WinPath(casesPath), WinPath(outPath)}, "VELMORA_CPU=" + cap);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::vector<NativeResult> native = RunNative(cases);
    std::ifstream f(outPath, std::ios::binary);
    // Starting from zero means a result file that is missing or empty fails the checks below, as
    // the case count is never zero.
    uint32_t magic = 0, count = 0;
    f.read(reinterpret_cast<char*>(&magic), 4);
    f.read(reinterpret_cast<char*>(&count), 4);
    ASSERT_EQ(magic, kResultMagic);
    ASSERT_EQ(count, cases.size());
    // Records carry no offsets, so each must be read in full before the next one; one wrong length
    // would shift all that follow.
    for (size_t i = 0; i < cases.size(); ++i) {
        const CaseHeader& h = cases[i].header;
        ResultHeader rh;
        f.read(reinterpret_cast<char*>(&rh), sizeof rh);
        // titleLength counts 16-bit units, hence twice as many bytes in the read below.
        std::u16string title(static_cast<size_t>(rh.titleLength), u'\0');
        f.read(reinterpret_cast<char*>(title.data()), rh.titleLength * 2);
        std::vector<PixelYC> frame(cases[i].edit.size());
        f.read(reinterpret_cast<char*>(frame.data()),
               static_cast<std::streamsize>(frame.size() * 6));
        // A short read ends the test, since nothing after it could be lined up. The checks that
        // follow are EXPECT, so one bad case does not hide the others.
        ASSERT_TRUE(f.good()) << "result file ends early at " << Describe(h, i);
        const NativeResult& n = native[i];
        EXPECT_EQ(rh.result, n.result) << Describe(h, i);
        EXPECT_EQ(rh.titleWritten != 0, n.titleWritten) << Describe(h, i);
        EXPECT_TRUE(title == n.title) << Describe(h, i);
        // The input frame is passed along because the magnitudes are worked out from the picture
        // before filtering.
        const size_t diff = FirstSpectrumSafeDifference(h, cases[i].edit, n.frame, frame);
        EXPECT_EQ(diff, frame.size()) << Describe(h, i) << " first differing pixel " << diff;
        if (diff != frame.size()) {
            int count = 0;
            for (size_t k = 0; k < frame.size(); ++k) {
                // This listing compares plain bytes, so it also counts phase differences that were
                // forgiven above. It prints the first eight pixels and counts the rest; with a
                // maxW of 100, pixel 205 is r2 c5.
                if (std::memcmp(&frame[k], &n.frame[k], 6) != 0) {
                    if (count < 8)
                        std::printf("  px %zu (r%zu c%zu): native %d %d %d dll %d %d %d\n", k,
                                    k / h.maxW, k % h.maxW, n.frame[k].y, n.frame[k].cb,
                                    n.frame[k].cr, frame[k].y, frame[k].cb, frame[k].cr);
                    ++count;
                }
            }
            std::printf("  %d differing pixels\n", count);
        }
    }
}

// Two seeds under three caps make six runs.
INSTANTIATE_TEST_SUITE_P(SeedsAndCaps, DllCrossCheck,
                         ::testing::Combine(::testing::Values(uint64_t{1}, uint64_t{2}),
                                            ::testing::Values("c", "sse2", "avx2")),
                         [](const auto& info) {
                             // Gives names such as seed1_sse2. GoogleTest requires them to be
                             // unique and made of letters, digits and underscores, so a new cap
                             // must keep to that.
                             return "seed" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param);
                         });

}  // namespace
