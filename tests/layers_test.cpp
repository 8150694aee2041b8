// The layers of the sources, read from their #include lines: common/ at the
// bottom, engine/ and views/ side by side above it, filter/ and analysis/
// side by side above those, the shells (shell/, cli/) side by side on top. A
// file may include its own layer and the layers below, never a sibling or a
// layer above.
//
// Sub-folders are layers of their own where they say so: cli/media/ (file
// I/O) sits below the commands in cli/; shell/rgba/ (the RGBA shells' shared
// part) below the hosts shell/aviutl2/ and shell/frei0r/, which are siblings
// of each other and of velmora.auf's files in shell/. Any other sub-folder
// (<module>/x86/) belongs to its parent's layer. Inside analysis/ its parts
// are layers too: fitting/ at the bottom, finding/ and measuring/ side by side
// above it, following/ above those, and the clip's analysis (the files of
// analysis/ itself) on top; that top may include filter/ (the kernel context
// carries the frame's tables and the RGBA rows' beside the analysis's), the
// parts below it may not. Within a folder, no two sub-folders include each
// other (a loop through them), and no two files anywhere include each other
// in a loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders whose sources are read, and the layers among them: a file's
// layer is the longest of these that holds it.
const char* const kSourceFolders[] = {"common",   "engine", "views", "filter",
                                      "analysis", "shell",  "cli"};
const std::vector<std::string> kLayers = {
    "common",        "engine",        "views",      "filter",        "analysis",
    "analysis/fitting", "analysis/finding", "analysis/measuring", "analysis/following",
    "shell",         "shell/rgba",    "shell/aviutl2", "shell/frei0r", "cli",
    "cli/media"};

struct LayerRule {
    const char* layer;
    std::vector<std::string> forbidden;  // layers its files must not include from
};

#define VELMORA_ANALYSIS_LAYERS \
    "analysis", "analysis/fitting", "analysis/finding", "analysis/measuring", "analysis/following"
#define VELMORA_SHELL_LAYERS "shell", "shell/rgba", "shell/aviutl2", "shell/frei0r"
#define VELMORA_CLI_LAYERS "cli", "cli/media"
#define VELMORA_ABOVE_ANALYSIS "filter", VELMORA_SHELL_LAYERS, VELMORA_CLI_LAYERS
const LayerRule kRules[] = {
    {"common", {"engine", "views", "filter", VELMORA_ANALYSIS_LAYERS, VELMORA_SHELL_LAYERS,
                VELMORA_CLI_LAYERS}},
    {"engine", {"views", "filter", VELMORA_ANALYSIS_LAYERS, VELMORA_SHELL_LAYERS, VELMORA_CLI_LAYERS}},
    {"views", {"engine", "filter", VELMORA_ANALYSIS_LAYERS, VELMORA_SHELL_LAYERS, VELMORA_CLI_LAYERS}},
    {"filter", {VELMORA_ANALYSIS_LAYERS, VELMORA_SHELL_LAYERS, VELMORA_CLI_LAYERS}},
    {"analysis/fitting",
     {"analysis/finding", "analysis/measuring", "analysis/following", VELMORA_ABOVE_ANALYSIS}},
    {"analysis/finding", {"analysis/measuring", "analysis/following", VELMORA_ABOVE_ANALYSIS}},
    {"analysis/measuring", {"analysis/finding", "analysis/following", VELMORA_ABOVE_ANALYSIS}},
    {"analysis/following", {VELMORA_ABOVE_ANALYSIS}},
    {"analysis", {VELMORA_SHELL_LAYERS, VELMORA_CLI_LAYERS}},
    {"shell", {"shell/aviutl2", "shell/frei0r", VELMORA_CLI_LAYERS}},
    {"shell/rgba", {"shell", "shell/aviutl2", "shell/frei0r", VELMORA_CLI_LAYERS}},
    {"shell/aviutl2", {"shell", "shell/frei0r", VELMORA_CLI_LAYERS}},
    {"shell/frei0r", {"shell", "shell/aviutl2", VELMORA_CLI_LAYERS}},
    {"cli", {VELMORA_SHELL_LAYERS}},
    {"cli/media", {"cli", VELMORA_SHELL_LAYERS}},
};
#undef VELMORA_ABOVE_ANALYSIS
#undef VELMORA_ANALYSIS_LAYERS
#undef VELMORA_SHELL_LAYERS
#undef VELMORA_CLI_LAYERS

// The folder of a path relative to the root ("" for a file at the root).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The longest of `layers` that holds `path`; "" when none does.
std::string LayerOf(const std::string& path, const std::vector<std::string>& layers) {
    const std::string folder = FolderOf(path);
    std::string best;
    for (const std::string& l : layers) {
        const bool holds = folder == l || folder.rfind(l + "/", 0) == 0;
        if (holds && l.size() > best.size()) best = l;
    }
    return best;
}

// The quoted includes of `text`, as written, each with its line.
std::vector<std::pair<std::string, std::string>> QuotedIncludes(const std::string& text) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, kInclude)) out.emplace_back(m[1].str(), line);
    }
    return out;
}

// "file: #include "x/y.h"" for every quoted include of `text` whose layer
// (among `layers`) is in `forbidden`.
std::vector<std::string> Violations(const std::string& file, const std::string& text,
                                    const std::vector<std::string>& forbidden,
                                    const std::vector<std::string>& layers = kLayers) {
    std::vector<std::string> out;
    for (const auto& [path, line] : QuotedIncludes(text)) {
        const std::string layer = LayerOf(path, layers);
        if (std::find(forbidden.begin(), forbidden.end(), layer) != forbidden.end()) {
            out.push_back(file + ": " + line);
        }
    }
    return out;
}

bool IsSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".inc";
}

std::string ReadText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every source under the source folders, relative to the root, with its text.
std::map<std::string, std::string> ReadSources(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const char* folder : kSourceFolders) {
        const fs::path dir = root / folder;
        if (!fs::is_directory(dir)) continue;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file() || !IsSource(e.path())) continue;
            out[fs::relative(e.path(), root).generic_string()] = ReadText(e.path());
        }
    }
    return out;
}

// file -> the files among `sources` it includes (a quoted path is taken from
// the root, else from the including file's folder).
using IncludeGraph = std::map<std::string, std::set<std::string>>;

IncludeGraph GraphOf(const std::map<std::string, std::string>& sources) {
    IncludeGraph graph;
    for (const auto& [file, text] : sources) {
        std::set<std::string>& edges = graph[file];
        for (const auto& include : QuotedIncludes(text)) {
            const std::string& path = include.first;
            const std::string beside = FolderOf(file).empty() ? path : FolderOf(file) + "/" + path;
            if (sources.count(path) != 0) {
                edges.insert(path);
            } else if (sources.count(beside) != 0) {
                edges.insert(beside);
            }
        }
    }
    return graph;
}

// Each loop of `graph`, once: the nodes of every strongly connected part with
// more than one node or an edge to itself, walked as "a -> b -> ... -> a".
std::vector<std::string> Loops(const IncludeGraph& graph) {
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    std::vector<std::vector<std::string>> parts;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack.insert(v);
        const auto it = graph.find(v);
        if (it != graph.end()) {
            for (const std::string& w : it->second) {
                if (index.count(w) == 0) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (onStack.count(w) != 0) {
                    low[v] = std::min(low[v], index[w]);
                }
            }
        }
        if (low[v] != index[v]) return;
        std::vector<std::string> part;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            part.push_back(w);
        } while (w != v);
        parts.push_back(part);
    };
    for (const auto& node : graph) {
        if (index.count(node.first) == 0) visit(node.first);
    }
    std::vector<std::string> out;
    for (std::vector<std::string>& part : parts) {
        std::sort(part.begin(), part.end());
        const std::string& first = part.front();
        const auto edges = graph.find(first);
        const bool selfLoop = edges != graph.end() && edges->second.count(first) != 0;
        if (part.size() == 1 && !selfLoop) continue;
        // A path from the first node back to it inside the part (breadth first).
        const std::set<std::string> inPart(part.begin(), part.end());
        std::map<std::string, std::string> from;
        std::vector<std::string> queue = {first};
        std::string last;
        for (size_t q = 0; q < queue.size() && last.empty(); ++q) {
            const auto e = graph.find(queue[q]);
            if (e == graph.end()) continue;
            for (const std::string& w : e->second) {
                if (inPart.count(w) == 0) continue;
                if (w == first) {
                    last = queue[q];
                    break;
                }
                if (from.count(w) == 0) {
                    from[w] = queue[q];
                    queue.push_back(w);
                }
            }
        }
        std::vector<std::string> path = {first};
        for (std::string at = last; at != first; at = from[at]) path.insert(path.begin() + 1, at);
        std::string text;
        for (const std::string& p : path) text += p + " -> ";
        out.push_back(text + first);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The graph between the sub-folders of one folder: an edge where a file of
// one includes a file of another (files of the folder itself are left out).
IncludeGraph SubFolderGraph(const IncludeGraph& files) {
    const auto subFolder = [](const std::string& file) -> std::pair<std::string, std::string> {
        const std::string folder = FolderOf(file);
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos) return {};
        return {folder.substr(0, slash), folder};
    };
    IncludeGraph out;
    for (const auto& [file, includes] : files) {
        const auto [parent, from] = subFolder(file);
        if (from.empty()) continue;
        out[from];
        for (const std::string& inc : includes) {
            const auto [incParent, to] = subFolder(inc);
            if (incParent == parent && to != from) out[from].insert(to);
        }
    }
    return out;
}

std::string Lines(const std::vector<std::string>& items) {
    std::string all;
    for (const std::string& p : items) all += p + "\n";
    return all;
}

TEST(Layers, ViolationsFindsForbiddenIncludesOnly) {
    const std::string text =
        "#include <vector>\n"
        "#include \"common/types.h\"\n"
        "  #  include \"views/fft.h\"  // sibling\n"
        "// #include \"shell/title.h\" is prose, not an include\n"
        "#include \"engine/x86/correlate_sse2.h\"\n"
        "#include \"cli/media/io.h\"\n"
        "#include \"cli/report.h\"\n"
        "#include \"version.h\"\n";
    struct Case {
        const char* file;
        std::vector<std::string> forbidden;
        std::vector<std::string> found;  // the includes reported, in order
    };
    // A sub-folder with a layer of its own (cli/media) is told from its
    // parent's files; one without (engine/x86) belongs to its parent's layer.
    const Case cases[] = {
        {"engine/a.cpp", {"views", "shell"}, {"views/fft.h"}},
        {"common/a.h", {"filter", "shell/rgba"}, {}},
        {"cli/media/a.cpp", {"cli"}, {"cli/report.h"}},
        {"shell/a.cpp", {"engine", "cli/media"}, {"engine/x86/correlate_sse2.h", "cli/media/io.h"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> v = Violations(c.file, text, c.forbidden);
        ASSERT_EQ(v.size(), c.found.size()) << c.file << "\n" << Lines(v);
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].rfind(std::string(c.file) + ": ", 0), 0u) << v[i];
            EXPECT_NE(v[i].find(c.found[i]), std::string::npos) << v[i];
        }
    }
}

TEST(Layers, LoopsNamesEachLoopOnce) {
    const IncludeGraph graph = {
        {"a/x.h", {"a/y.h", "c/w.h"}}, {"a/y.h", {"b/z.h"}},   {"b/z.h", {"a/x.h"}}, {"c/w.h", {}},
        {"c/self.h", {"c/self.h"}},    {"d/p.cpp", {"d/p.h"}}, {"d/p.h", {"c/w.h"}},
    };
    const std::vector<std::string> loops = Loops(graph);
    ASSERT_EQ(loops.size(), 2u) << Lines(loops);
    EXPECT_EQ(loops[0], "a/x.h -> a/y.h -> b/z.h -> a/x.h");
    EXPECT_EQ(loops[1], "c/self.h -> c/self.h");
    // Between sub-folders: analysis/one and analysis/two include each other;
    // a folder and its own sub-folder are not siblings.
    const IncludeGraph files = {
        {"analysis/one/a.h", {"analysis/two/b.h", "analysis/c.h"}},
        {"analysis/two/b.cpp", {"analysis/one/a.h"}},
        {"analysis/two/b.h", {}},
        {"analysis/c.h", {"analysis/one/a.h"}},
    };
    const std::vector<std::string> folders = Loops(SubFolderGraph(files));
    ASSERT_EQ(folders.size(), 1u) << Lines(folders);
    EXPECT_EQ(folders[0], "analysis/one -> analysis/two -> analysis/one");
}

TEST(Layers, NoFileIncludesASiblingOrAHigherLayer) {
    const fs::path root = VELMORA_SOURCE_DIR;
    const std::map<std::string, std::string> sources = ReadSources(root);
    std::vector<std::string> problems;
    for (const LayerRule& rule : kRules) {
        EXPECT_TRUE(fs::is_directory(root / rule.layer)) << rule.layer << " is missing";
        int files = 0;
        for (const auto& [file, text] : sources) {
            if (LayerOf(file, kLayers) != rule.layer) continue;
            ++files;
            for (std::string& v : Violations(file, text, rule.forbidden)) {
                problems.push_back(std::move(v));
            }
        }
        EXPECT_GT(files, 0) << "no sources read in layer " << rule.layer;
    }
    EXPECT_TRUE(problems.empty()) << Lines(problems);
}

TEST(Layers, NoTwoSubFoldersIncludeEachOther) {
    const IncludeGraph files = GraphOf(ReadSources(VELMORA_SOURCE_DIR));
    const std::vector<std::string> loops = Loops(SubFolderGraph(files));
    EXPECT_TRUE(loops.empty()) << Lines(loops);
}

TEST(Layers, NoTwoFilesIncludeEachOtherInALoop) {
    const IncludeGraph files = GraphOf(ReadSources(VELMORA_SOURCE_DIR));
    EXPECT_GT(files.size(), 100u) << "the sources were not read";
    const std::vector<std::string> loops = Loops(files);
    EXPECT_TRUE(loops.empty()) << Lines(loops);
}

}  // namespace
