// The layers of the sources, read from their #include lines: common/ at the
// bottom, engine/ and views/ side by side above it, filter/ and analysis/
// side by side above those, the shells (shell/, cli/) side by side on top. A
// file may include its own layer and the layers below, never a sibling or a
// layer above. Inside analysis/ the same holds for its parts: fitting/ at the
// bottom, finding/ and measuring/ side by side above it, following/ above
// those, and the clip's analysis (analysis/clip_analysis.h) on top.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct LayerRule {
    const char* folder;
    bool required;                       // false: the folder may not exist yet
    std::vector<std::string> forbidden;  // folders (or a header without ".h") it must not include from
};

const LayerRule kRules[] = {
    {"common", true, {"engine", "views", "filter", "analysis", "shell", "cli"}},
    {"engine", true, {"views", "filter", "analysis", "shell", "cli"}},
    {"views", true, {"engine", "filter", "analysis", "shell", "cli"}},
    {"filter", true, {"analysis", "shell", "cli"}},
    {"analysis", true, {"filter", "shell", "cli"}},
    {"shell", true, {"cli"}},
    {"cli", true, {"shell"}},
    {"analysis/fitting", true,
     {"analysis/finding", "analysis/measuring", "analysis/following", "analysis/clip_analysis"}},
    {"analysis/finding", true, {"analysis/measuring", "analysis/following", "analysis/clip_analysis"}},
    {"analysis/measuring", true, {"analysis/finding", "analysis/following", "analysis/clip_analysis"}},
    {"analysis/following", true, {"analysis/clip_analysis"}},
};

// "file: #include "x/y.h"" for every quoted include of `text` that lies in a
// folder of `forbidden` (or is the header a forbidden entry names).
std::vector<std::string> Violations(const std::string& file, const std::string& text,
                                    const std::vector<std::string>& forbidden) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, kInclude)) continue;
        for (const std::string& f : forbidden) {
            const std::string path = m[1].str();
            if (path.rfind(f + "/", 0) == 0 || path == f + ".h") out.push_back(file + ": " + line);
        }
    }
    return out;
}

bool IsSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".inc";
}

TEST(Layers, ViolationsFindsForbiddenIncludesOnly) {
    const std::string text =
        "#include <vector>\n"
        "#include \"common/types.h\"\n"
        "  #  include \"views/fft.h\"  // sibling\n"
        "// #include \"shell/title.h\" is prose, not an include\n"
        "#include \"engine/kernel_variants.h\"\n";
    const std::vector<std::string> v = Violations("engine/a.cpp", text, {"views", "shell"});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].find("views/fft.h"), std::string::npos);
    EXPECT_TRUE(Violations("common/a.h", text, {"filter", "cli"}).empty());
    // a part of a folder, and one header named by its path
    const std::string parts =
        "#include \"analysis/fitting/fit_choice.h\"\n"
        "#include \"analysis/following/tracker.h\"\n"
        "#include \"analysis/clip_analysis.h\"\n"
        "#include \"analysis/kernels.h\"\n";
    const std::vector<std::string> p =
        Violations("analysis/finding/a.cpp", parts, {"analysis/following", "analysis/clip_analysis"});
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NE(p[0].find("tracker.h"), std::string::npos);
    EXPECT_NE(p[1].find("clip_analysis.h"), std::string::npos);
}

TEST(Layers, NoFileIncludesASiblingOrAHigherLayer) {
    const fs::path root = VELMORA_SOURCE_DIR;
    std::vector<std::string> problems;
    for (const LayerRule& rule : kRules) {
        const fs::path dir = root / rule.folder;
        if (!fs::is_directory(dir)) {
            EXPECT_FALSE(rule.required) << dir << " is missing";
            continue;
        }
        int files = 0;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file() || !IsSource(e.path())) continue;
            ++files;
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string name = fs::relative(e.path(), root).string();
            for (std::string& v : Violations(name, text.str(), rule.forbidden)) {
                problems.push_back(std::move(v));
            }
        }
        EXPECT_GT(files, 0) << "no sources read under " << dir;
    }
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
}

// No two sources include each other, directly or through others: every
// quoted include that names a file of the tree is an edge, and a walk of the
// graph meets no file that it is still inside.
TEST(Layers, NoIncludeLoops) {
    const fs::path root = VELMORA_SOURCE_DIR;
    static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::map<std::string, std::vector<std::string>> edges;
    for (const char* folder : {"common", "engine", "views", "filter", "analysis", "shell", "cli"}) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / folder)) {
            if (!e.is_regular_file() || !IsSource(e.path())) continue;
            const std::string name = fs::relative(e.path(), root).generic_string();
            std::ifstream in(e.path());
            std::string line;
            std::vector<std::string>& out = edges[name];
            while (std::getline(in, line)) {
                std::smatch m;
                if (std::regex_search(line, m, kInclude) && fs::is_regular_file(root / m[1].str()))
                    out.push_back(m[1].str());
            }
        }
    }
    std::map<std::string, int> state;  // 1: on the walk's path, 2: done
    std::vector<std::string> path, loops;
    std::function<void(const std::string&)> visit = [&](const std::string& f) {
        state[f] = 1;
        path.push_back(f);
        for (const std::string& g : edges[f]) {
            if (state[g] == 1) {
                std::string loop;
                for (auto it = std::find(path.begin(), path.end(), g); it != path.end(); ++it)
                    loop += *it + " -> ";
                loops.push_back(loop + g);
            } else if (state[g] == 0) {
                visit(g);
            }
        }
        path.pop_back();
        state[f] = 2;
    };
    for (const auto& [file, unused] : edges) {
        if (state[file] == 0) visit(file);
    }
    std::string all;
    for (const std::string& l : loops) all += l + "\n";
    EXPECT_TRUE(loops.empty()) << all;
}

}  // namespace
