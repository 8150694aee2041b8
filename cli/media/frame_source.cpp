/*
 * Puts two readers behind one interface, so that the code taking frames need not know which it
 * has. The Y4M one turns an exception for damaged data into an ordinary end of stream and keeps
 * what happened for later. The decoding one passes calls through to its reader, which keeps its
 * own account of damage, and also fills in the extras for an output sink.
 */
#include "cli/media/frame_source.h"

#include "cli/media/errors.h"
#include "cli/media/io.h"

namespace {

// A Y4M stream ends at its first damaged frame: the frames before it are
// handed out, then the stream ends.
class Y4mSource : public FrameSource {
  public:
    explicit Y4mSource(InputStream& stream) : reader_(stream) {}
    const Y4mHeader& Header() const override { return reader_.Header(); }
    MediaTags Tags() const override { return TagsFromY4mHeader(reader_.Header()); }
    bool ReadFrame(Y4mFrame& frame) override {
        // Once damage has ended the stream it stays ended: the reader is not asked again, since
        // its position in the data can no longer be relied on.
        if (damage_.Any()) return false;
        try {
            return reader_.ReadFrame(frame);
        } catch (const DamagedInput& e) {
            // Nothing good before it: that is no stream at all.
            if (reader_.FramesRead() == 0 && reader_.OtherSizes().otherSize == 0) throw;
            damage_.firstFrame = reader_.FramesRead();
            damage_.what = e.what();
            return false;
        }
    }
    int64_t FramesRead() const override { return reader_.FramesRead(); }
    int64_t EstimatedFrames() const override { return reader_.EstimatedFrames(); }
    ReadDamage Damage() const override {
        ReadDamage d = reader_.OtherSizes();
        // Two accounts are merged, and the earlier one gives the frame and leads the text. With a
        // picture left out at frame 50 and a truncation at frame 80, firstFrame stays 50 and the
        // truncation is added after "; then".
        if (damage_.Any() && (d.firstFrame < 0 || damage_.firstFrame < d.firstFrame)) {
            d.firstFrame = damage_.firstFrame;
            d.what = damage_.what;
        } else if (damage_.Any()) {
            d.what += "; then " + damage_.what;
        }
        return d;
    }
    std::string Describe() const override {
        const PictureFormat& f = Header().format;
        return "Y4M " + std::to_string(f.width) + "x" + std::to_string(f.height) + " C" +
               ColourSpaceName(f.chroma, f.alpha, f.bitDepth);
    }

  private:
    Y4mReader reader_;
    // Holds only the damage that ended the stream; pictures left out for their size are counted in
    // the reader.
    ReadDamage damage_;
};

// A decoded file skips undecodable pictures and counts them.
class LibavSource : public FrameSource {
  public:
    explicit LibavSource(std::unique_ptr<LibavReader> reader) : reader_(std::move(reader)) {}
    const Y4mHeader& Header() const override { return reader_->Header(); }
    MediaTags Tags() const override { return reader_->Tags(); }
    bool ReadFrame(Y4mFrame& frame) override { return reader_->ReadFrame(frame); }
    int64_t FramesRead() const override { return reader_->FramesRead(); }
    int64_t EstimatedFrames() const override { return reader_->EstimatedFrames(); }
    ReadDamage Damage() const override { return reader_->Damage(); }
    std::string Describe() const override {
        const PictureFormat& f = Header().format;
        return reader_->Describe() + " decoded as " + std::to_string(f.width) + "x" +
               std::to_string(f.height) + " " + LayoutName(f);
    }
    void AddExtras(SinkExtras& e) const override {
        e.timeNum = reader_->TimeNum();
        e.timeDen = reader_->TimeDen();
        e.streams = reader_->Streams();
        e.layoutNote = reader_->LayoutNote();
    }

  private:
    std::unique_ptr<LibavReader> reader_;
};

}  // namespace

std::unique_ptr<FrameSource> OpenY4mSource(InputStream& stream) {
    return std::make_unique<Y4mSource>(stream);
}

std::unique_ptr<FrameSource> OpenLibavSource(InputStream& stream, const StreamOptions& streams) {
    return std::make_unique<LibavSource>(LibavReader::OpenStream(stream, streams));
}
