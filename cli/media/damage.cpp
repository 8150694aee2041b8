/*
 * Counts every picture left out for its size or layout, but puts only the first one into words.
 */
#include "cli/media/damage.h"

void NoteOtherSize(ReadDamage& d, int64_t goodBefore, const std::string& got,
                   const std::string& kept) {
    if (d.otherSize++ == 0) d.otherSizeWhat = got + " from frame " + std::to_string(goodBefore);
    if (d.firstFrame < 0) {
        d.firstFrame = goodBefore;
        d.what = "a picture of " + got + " where the stream's are " + kept;
    }
}
