// The global options of the command line that reach the core: --cpu takes the
// instruction sets this build has kernels for (common/cpu.h) and nothing else,
// its help names exactly those, and every cap gives the same pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "common/cpu.h"

namespace {

using namespace clitest;

TEST(CpuOption, TakesTheBuiltSetsAndGivesTheSamePictures) {
    TempDir dir;
    std::string built;
    const char* const pictures[] = {"before.png", "after.png", "removed.png", "spectrum.png",
                                    "period.png"};
    for (int32_t i = 0; i < kCpuSetCount; ++i) {
        const CpuSet s = static_cast<CpuSet>(i);
        const std::string name = CpuSetName(s);
        const RunResult r = Shell(Velmora() + " --cpu " + name +
                                  " demo --width 160 --height 120 --out " + Quote(dir / name));
        EXPECT_FALSE(r.crashed) << name << ": " << r.err;
        if (!CpuSetBuilt(s)) {
            EXPECT_EQ(r.exitCode, 2) << name << " is not built here: " << r.err;
            EXPECT_NE(r.err.find("--cpu"), std::string::npos) << r.err;
            continue;
        }
        built += (built.empty() ? "" : ",") + name;
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        for (const char* picture : pictures) {
            EXPECT_EQ(ReadBytes(dir / name + "/" + picture), ReadBytes(dir / "c/" + picture))
                << picture << " under --cpu " << name;
        }
    }
    for (const char* other : {"sse", "avx512", ""}) {
        EXPECT_EQ(
            Shell(Velmora() + " --cpu '" + other + "' demo --out " + Quote(dir / "x")).exitCode, 2)
            << "--cpu '" << other << "'";
    }
    const RunResult help = Shell(Velmora() + " --help");
    ASSERT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("--cpu TEXT:{" + built + "}"), std::string::npos) << help.out;
}

}  // namespace
