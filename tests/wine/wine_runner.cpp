/*
 * Starts the 32-bit host under wine through the shell and hands back its exit code with stdout and
 * stderr in one string. Each argument is quoted so that spaces and quotes survive the shell, while
 * the env text goes in bare, as a variable assignment. Callers turn file paths into their Z: form
 * first. Scratch folders are made by mkdtemp and deleted with their object.
 */
#include "wine/wine_runner.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}
}  // namespace

std::string Win32Dir() { return VELMORA_WIN32_DIR; }
std::string DllPath() { return Win32Dir() + "/velmora.auf"; }

ScratchDir::ScratchDir(const std::string& tag) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / ("velmora-" + tag + "-XXXXXX")).string();
    // mkdtemp fills in the X's in place, so tmpl holds a real folder name only on success.
    if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
}

ScratchDir::~ScratchDir() {
    if (path.empty()) return;
    // With an error_code a failed removal is not thrown, which inside a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string WinPath(const std::string& unixPath) {
    std::string out = "Z:";
    for (char c : std::filesystem::absolute(unixPath).string()) out += c == '/' ? '\\' : c;
    return out;
}

WineRun RunMinihost(const std::vector<std::string>& args, const std::string& env) {
    // ctest hands every wine test the prepared prefix and the loader; run by
    // hand, the program uses the prefix the wine_prefix test prepares.
    const char* prefix = std::getenv("WINEPREFIX");
    const char* wine = std::getenv("VELMORA_WINE");
    const std::string prefixVar =
        "WINEPREFIX=" + Quote(prefix != nullptr ? prefix : VELMORA_WINEPREFIX);
    std::string cmd = env + " " + prefixVar + " WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 " +
                      Quote(wine != nullptr ? wine : "wine") + " " +
                      Quote(Win32Dir() + "/minihost.exe");
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " 2>&1";
    WineRun run{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return run;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) run.output.append(buf.data(), n);
    int status = pclose(p);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
