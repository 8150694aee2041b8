// Running the 32-bit test host under wine from native tests.
#pragma once
#include <string>
#include <vector>

struct WineRun {
    int exitCode;
    std::string output;
};

// The folder of the cross build (velmora.auf, minihost.exe).
std::string Win32Dir();
std::string DllPath();
// A fresh folder under the system's temporary directory, removed with all it
// holds when the object goes (a failed assertion included). `path` is empty
// when the folder could not be made.
struct ScratchDir {
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;
};
// Z:\... form of an absolute Unix path.
std::string WinPath(const std::string& unixPath);
// minihost.exe with the given arguments, under wine, stdout and stderr captured;
// `env` is prefixed to the command (e.g. "VELMORA_CPU=sse2").
WineRun RunMinihost(const std::vector<std::string>& args, const std::string& env = std::string());
