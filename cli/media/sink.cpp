#include "cli/media/sink.h"

#include "cli/media/io.h"

FrameSink::FrameSink(OutputFile& out, const Y4mHeader& header, const MediaTags& tags) {
    if (!out.IsStdout() && PathExtension(out.Name()) == ".mkv") {
        mkv_ = std::make_unique<LibavWriter>(out, header, tags);
    } else {
        y4m_ = std::make_unique<Y4mWriter>(out, header);
    }
}

FrameSink::~FrameSink() = default;

void FrameSink::Write(const Y4mFrame& frame) {
    if (y4m_) {
        y4m_->WriteFrame(frame);
    } else {
        mkv_->WriteFrame(frame);
    }
}

int64_t FrameSink::FramesWritten() const {
    return y4m_ ? y4m_->FramesWritten() : mkv_->FramesWritten();
}

void FrameSink::Finish() {
    if (mkv_) mkv_->Finish();
}
