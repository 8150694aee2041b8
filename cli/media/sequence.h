// Numbered pictures (frame%04d.png) as one output: written aside, in a
// hidden folder beside them (".frame%04d.png.velmora-XXXXXX"), and put in
// place together when the run succeeds. A failed or stopped run leaves the
// pictures that were there as they were, and none of its own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OutputFile;

class NumberedOutput {
  public:
    // Checks every name first: when pictures of the pattern are there (from
    // 1 on, or any number the pattern spells), they may be replaced only as
    // -y (or the terminal's answer) allows, else CliError before anything is
    // written. Also refuses a missing or unwritable folder.
    static std::unique_ptr<NumberedOutput> Open(const std::string& pattern);
    ~NumberedOutput();
    NumberedOutput(const NumberedOutput&) = delete;
    NumberedOutput& operator=(const NumberedOutput&) = delete;

    // Picture `number` (from 1), written in the hidden folder.
    std::unique_ptr<OutputFile> OpenPicture(int64_t number);
    // Puts the pictures 1..count in place. Without leave to replace, a name
    // taken meanwhile fails the whole commit (CliError; what was there stays,
    // none of these pictures is left). With it, the old pictures under these
    // names go, and so do the old ones numbered on from count + 1 (which a
    // reader of the pattern would take as part of it); a failure half way
    // puts every old picture back.
    void Commit(int64_t count);

    const std::string& Pattern() const { return pattern_; }

  private:
    NumberedOutput() = default;
    void CommitReplacing(const std::vector<std::string>& names);
    void CommitNew(const std::vector<std::string>& names);

    std::string pattern_;  // as given
    std::string folder_;   // of the pictures
    std::string base_;     // the pattern's file part
    std::string staging_;  // the hidden folder, removed with what is left in it
    int lock_ = -1;        // held on the hidden folder while the run goes on
    bool replace_ = false;
    bool committed_ = false;
};
