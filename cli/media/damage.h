// The damage a reader meets, in the same terms for every reader.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Where the damage began (frames good before it), how many pictures could
// not be decoded, how many were left out for a size or layout other than
// the stream's, the first sign of it, and the streams left out of a copy
// because their parameters never became complete.
//
// Every reader keeps the size and layout of its first picture: a picture
// of another (a second Y4M header, a container's size change, a spliced DV
// block, a PNG of a sequence) is left out and counted, the reading goes on,
// and the run ends as damaged (exit 3) with every frame of the first size.
struct ReadDamage {
    int64_t firstFrame = -1;  // -1: none
    int64_t undecodable = 0;
    int64_t otherSize = 0;
    std::string otherSizeWhat;  // "720x576 from frame 50"
    std::string what;
    std::vector<std::string> streamsLeftOut;
    bool Any() const { return firstFrame >= 0 || !streamsLeftOut.empty(); }
};

// Notes a picture of another size or layout (`got`; the stream's: `kept`),
// left out after `goodBefore` frames were handed out.
void NoteOtherSize(ReadDamage& d, int64_t goodBefore, const std::string& got,
                   const std::string& kept);
