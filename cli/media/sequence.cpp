/*
 * Writes a numbered picture sequence as one transaction. Open checks the folder, the names already
 * there and the leave to replace them before it makes a hidden staging folder; OpenPicture hands
 * out files inside that folder, and Commit moves pictures 1 to count to their final names. Staging
 * and backup folders lie beside the final pictures, so a move needs no copying between file
 * systems. When a move fails, the commit undoes its earlier steps and throws; the destructor
 * removes the staging folder with whatever is left in it.
 */
#include "cli/media/sequence.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "cli/media/cleanup.h"
#include "cli/media/errors.h"
#include "cli/media/io.h"
#include "cli/media/numbered.h"

namespace {

// lstat does not follow links, so even a link that leads nowhere counts as a name taken.
bool IsFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The pictures of `base` in `folder` numbered from 1 on, lowest first.
std::vector<std::pair<int64_t, std::string>> PicturesThere(const std::string& folder,
                                                           const std::string& base) {
    std::vector<std::pair<int64_t, std::string>> found;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return found;
    while (const dirent* e = readdir(dir)) {
        const int64_t n = NumberOfName(base, e->d_name);
        // Output numbers start at 1, so a picture numbered 0 is not part of what this output could
        // replace.
        if (n >= 1) found.emplace_back(n, e->d_name);
    }
    closedir(dir);
    // readdir gives no useful order; pairs sort by number first, so front() is the lowest picture.
    std::sort(found.begin(), found.end());
    return found;
}

// Errors go into ec and are dropped: this runs in the destructor and while another error is being
// reported, where a second one would be in the way.
void RemoveFolder(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string MakeHiddenFolder(const std::string& folder, const std::string& base) {
    const std::string pattern = folder + "/" + HiddenTempName(base, NameMaxOf(folder));
    // mkdtemp writes the chosen name into its argument, so it needs a writable copy ending in a
    // zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        const int err = errno;
        throw CliError("cannot write into output folder '" + folder + "': " + ErrnoText(err));
    }
    return name.data();
}

// One name of the commit: whether an old picture was under it (kept in the
// backup folder) and whether the new one went in.
struct Placed {
    std::string name;
    bool hadOld = false;
    bool movedIn = false;
    bool isNew = true;  // false: an old picture beyond the new ones, moved aside
};

}  // namespace

std::unique_ptr<NumberedOutput> NumberedOutput::Open(const std::string& pattern) {
    std::unique_ptr<NumberedOutput> out(new NumberedOutput());
    out->pattern_ = pattern;
    out->folder_ = ParentFolder(pattern);
    out->base_ = BaseName(pattern);
    struct stat st;
    if (stat(out->folder_.c_str(), &st) != 0) {
        const int err = errno;
        throw CliError("output folder '" + out->folder_ + "' for '" + pattern +
                       "' is not usable: " + ErrnoText(err));
    }
    if (!S_ISDIR(st.st_mode))
        throw CliError("'" + out->folder_ + "' (folder of the output) is not a folder");
    const auto there = PicturesThere(out->folder_, out->base_);
    for (const auto& p : there) {
        const std::string path = out->folder_ + "/" + p.second;
        // stat follows links, so an input reached through a link is found too. The test comes
        // before the question of replacing, so -y does not get past it.
        if (stat(path.c_str(), &st) == 0 && !InputNamed(st).empty()) {
            throw CliError("output '" + pattern + "' names the input '" + InputNamed(st) +
                           "' (the same file); give another output name");
        }
    }
    // Set by -y even when the folder holds no such pictures yet, so one that appears during the
    // run is replaced rather than failing the commit.
    out->replace_ = OverwritePolicy() == Overwrite::kYes;
    if (!there.empty()) {
        const std::string first = NumberedName(pattern, there.front().first);
        const std::string more =
            there.size() > 1 ? " and " + std::to_string(there.size() - 1) + " more" : "";
        PermitReplacing(first,
                        "pictures of the output '" + pattern + "' ('" + first + "'" + more + ")",
                        true);
        out->replace_ = true;
    }
    // Made only after every check has passed, so a refusal leaves nothing behind in the folder.
    out->staging_ = MakeHiddenFolder(out->folder_, out->base_);
    RememberTempFolder(out->staging_.data());
    out->lock_ = ::open(out->staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The lock lasts as long as the descriptor stays open, which is until the destructor. Failure
    // to open or lock is not an error; the run goes on without it.
    if (out->lock_ >= 0) (void)flock(out->lock_, LOCK_EX | LOCK_NB);
    WarnOfStaleTemporaries(out->folder_);
    return out;
}

NumberedOutput::~NumberedOutput() {
    if (lock_ >= 0) ::close(lock_);
    // Empty when Open threw before the staging folder was made; there is nothing to remove then.
    if (staging_.empty()) return;
    ForgetTemp(staging_.data());
    RemoveFolder(staging_);
}

// The staged file already has its final name, so Commit only has to change the folder.
std::unique_ptr<OutputFile> NumberedOutput::OpenPicture(int64_t number) {
    return OutputFile::Staged(staging_ + "/" + NumberedName(base_, number));
}

void NumberedOutput::Commit(int64_t count) {
    // A second call after success does nothing; after a throw committed_ is still false.
    if (committed_) return;
    std::vector<std::string> names;
    for (int64_t k = 1; k <= count; ++k) names.push_back(NumberedName(base_, k));
    // A signal arriving now waits until every picture is in place.
    const SignalsHeld held;
    if (replace_) {
        CommitReplacing(names);
    } else {
        CommitNew(names);
    }
    committed_ = true;
}

void NumberedOutput::CommitNew(const std::vector<std::string>& names) {
    for (size_t k = 0; k < names.size(); ++k) {
        if (MoveIntoPlace(staging_ + "/" + names[k], folder_ + "/" + names[k], false)) continue;
        // Saved first, as the unlink calls below may overwrite errno. If the third of five
        // pictures fails, k is 2 and pictures 1 and 2 are removed.
        const int err = errno;
        // the pictures put in place so far are this run's: they go
        for (size_t j = 0; j < k; ++j) ::unlink((folder_ + "/" + names[j]).c_str());
        if (err == EEXIST) {
            throw CliError("output '" + folder_ + "/" + names[k] +
                           "' appeared while this run was writing '" + pattern_ +
                           "' (another program made it); nothing is replaced, and this run's "
                           "pictures are removed (-y replaces them)");
        }
        throw CliError("cannot put '" + folder_ + "/" + names[k] + "' in place: " +
                       ErrnoText(err));
    }
}

void NumberedOutput::CommitReplacing(const std::vector<std::string>& names) {
    std::vector<Placed> placed;
    for (const std::string& n : names) placed.push_back(Placed{n, IsFile(folder_ + "/" + n)});
    // the old sequence's pictures numbered on past the new ones
    for (int64_t k = static_cast<int64_t>(names.size()) + 1;; ++k) {
        // Stops at the first gap: with 3 new pictures and old ones 1 to 6 and 9, numbers 4, 5 and
        // 6 are moved aside and 9 stays.
        const std::string n = NumberedName(base_, k);
        if (!IsFile(folder_ + "/" + n)) break;
        placed.push_back(Placed{n, true, false, false});
    }
    const std::string backup = MakeHiddenFolder(folder_, base_);
    RememberTempFolder(backup.data());
    // Renaming the backup over the final name also drops a new picture that went in there. If no
    // backup was made for an entry, the rename fails and the old picture is still under its name.
    auto undo = [&](size_t upto) {
        for (size_t j = 0; j < upto; ++j) {
            const Placed& p = placed[j];
            const std::string at = folder_ + "/" + p.name;
            if (p.hadOld) {
                (void)::rename((backup + "/" + p.name).c_str(), at.c_str());
            } else if (p.movedIn) {
                ::unlink(at.c_str());
            }
        }
    };
    for (size_t k = 0; k < placed.size(); ++k) {
        Placed& p = placed[k];
        const std::string at = folder_ + "/" + p.name;
        const std::string old = backup + "/" + p.name;
        // the old picture keeps its name until the new one takes it
        bool ok = !p.hadOld || ::link(at.c_str(), old.c_str()) == 0 ||
                  ::rename(at.c_str(), old.c_str()) == 0;
        // The rename replaces the old picture in one step; the link in the backup folder keeps its
        // data reachable for undo.
        if (ok && p.isNew) {
            ok = ::rename((staging_ + "/" + p.name).c_str(), at.c_str()) == 0;
            p.movedIn = ok;
        } else if (ok) {
            // After a link the old name is still there and must be unlinked; after the fallback
            // rename it is already gone.
            ok = !IsFile(at) || ::unlink(at.c_str()) == 0;
        }
        if (ok) continue;
        const int err = errno;
        // k + 1 takes in the failing entry, whose old picture may already have been moved to the
        // backup.
        undo(k + 1);
        ForgetTemp(backup.data());
        RemoveFolder(backup);
        throw CliError("cannot put '" + at + "' in place: " + ErrnoText(err) +
                       "; the pictures that were there are kept");
    }
    // All pictures are in place, so the old ones can go with the backup folder.
    ForgetTemp(backup.data());
    RemoveFolder(backup);
}
