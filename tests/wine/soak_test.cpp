// The plug-in loaded, driven with frames that change geometry and settings
// every time, and unloaded, over and over: no crash and flat memory. The short
// run is part of every test run; VELMORA_SOAK=long gives the long one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "wine/wine_runner.h"

TEST(Soak, LoadRunUnloadCyclesKeepMemoryFlat) {
    const char* mode = std::getenv("VELMORA_SOAK");
    const bool longRun = mode != nullptr && std::strcmp(mode, "long") == 0;
    const WineRun run = RunMinihost({"soak", WinPath(DllPath()), longRun ? "1000" : "200",
                                     longRun ? "8" : "2", longRun ? "10000" : "600"});
    std::printf("%s", run.output.c_str());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("minihost soak: 0 failure(s)"), std::string::npos) << run.output;
}
