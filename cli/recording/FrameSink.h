// FrameSink: where the recorder hands the frames it reads from the task.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrel::cli {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // count frames of channel_count doubles each, frame after frame; the first
    // one is frame number first_frame of the recording (time = frame x period).
    virtual void frames(const double* data, size_t count, uint64_t first_frame) = 0;
    // Called after each read of the task, a few times a second.
    virtual void batch_done() {}
};

}  // namespace tavrel::cli
