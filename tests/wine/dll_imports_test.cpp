// What AviUtl users get must load on a plain Windows: a 32-bit DLL that
// imports only system DLLs and exports GetFilterTable under its plain name.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "wine/wine_runner.h"

namespace {

std::string Capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

TEST(PluginBinary, Is32BitAndImportsOnlySystemDlls) {
    const std::string dump =
        Capture("LC_ALL=C i686-w64-mingw32-objdump -p '" + DllPath() + "' 2>&1");
    ASSERT_NE(dump.find("file format pei-i386"), std::string::npos) << dump.substr(0, 400);
    std::set<std::string> imports;
    std::istringstream lines(dump);
    std::string line;
    const std::string tag = "DLL Name: ";
    while (std::getline(lines, line)) {
        const size_t at = line.find(tag);
        if (at == std::string::npos) continue;
        std::string name = line.substr(at + tag.size());
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        imports.insert(name);
    }
    const std::set<std::string> allowed = {"KERNEL32.DLL", "USER32.DLL", "SHLWAPI.DLL",
                                           "MSVCRT.DLL"};
    EXPECT_FALSE(imports.empty());
    for (const std::string& name : imports)
        EXPECT_TRUE(allowed.count(name) == 1) << "imports " << name;
    // The export table names exactly GetFilterTable, undecorated.
    EXPECT_NE(dump.find("] GetFilterTable\n"), std::string::npos)
        << "no plain GetFilterTable export";
    EXPECT_EQ(dump.find("GetFilterTable@"), std::string::npos);
}

}  // namespace
