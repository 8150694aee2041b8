// The plug-in as the host sees it: descriptor, naming of copies, title readout
// and unload, checked by the minimal host under wine.
#include <gtest/gtest.h>

#include "wine/wine_runner.h"

TEST(MinimalHost, RegistersNamesAndRunsThePlugin) {
    const WineRun run = RunMinihost({"check", WinPath(Win32Dir())});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("0 failure(s)"), std::string::npos) << run.output;
}
