// TobiiPro_Task: the read-out operations. Each works on the buffer of the
// current (or last) run and answers 0 when there is none. Those that count or
// mark first bring the buffer up to date with grabSample(true); those that
// copy do so only when called without a destination, so that a count followed
// by a copy of that size delivers exactly what was counted.
#include "TobiiPro_Task.h"
#include "tobii_research.h"

#include <algorithm>
#include <mutex>

// Stores the frames due by now, then consumes the first n runs with unread
// data. All under the task lock, so that the timer's grab sees the frames
// either before the flush or after it: a frame that fell due before the flush
// is stored, not dropped. Unaligned, the grab's time base restarts, so that
// the next frame is taken at the first tick after the flush. Aligned, the
// frames still inside their allowance are stored in their time, after the
// flush, exactly as without it: their packets may still be on their way.
void TobiiPro_Task::flushdata(size_t n)
{
    std::lock_guard<platform::Lock> guard(lock);  // the timer's grab uses all of these
    if (running()) {
        refresh_if_pending();
        catch_up();
    }
    if (buffer)
        buffer->flush(n);
    if (!aligned.load(std::memory_order_relaxed))
        restart_unaligned_clock();
}

void TobiiPro_Task::trigger(size_t) {}

size_t TobiiPro_Task::getdata(double* data, size_t capacity, size_t wanted, GetDataInfo* info, void*)
{
    if (!buffer)
        return 0;
    if (!data)
        grabSample(true);
    if (wanted == 0)
        return buffer->available(buffer->first_unread());
    return buffer->getdata(data, capacity, wanted, info);
}

size_t TobiiPro_Task::peekdata(double* data, size_t count, void*)
{
    if (!buffer)
        return 0;
    if (!data)
        grabSample(true);
    return buffer->peekdata(data, count);
}

size_t TobiiPro_Task::samplesAcquired()
{
    const size_t channels = nchan();
    if (!buffer || channels == 0)
        return 0;
    grabSample(true);
    return buffer->acquired() / channels;
}

size_t TobiiPro_Task::samplesAvailable()
{
    const size_t channels = nchan();
    if (!buffer || channels == 0)
        return 0;
    grabSample(true);
    return buffer->available() / channels;
}

size_t TobiiPro_Task::flushmarker()
{
    if (!buffer)
        return 0;
    grabSample(true);
    return buffer->flushmarker();
}

size_t TobiiPro_Task::frontmarker()
{
    if (!buffer)
        return 0;
    grabSample(true);
    return buffer->frontmarker();
}

size_t TobiiPro_Task::backmarker()
{
    if (!buffer)
        return 0;
    grabSample(true);
    return buffer->backmarker();
}

size_t TobiiPro_Task::peekfront(double* data, size_t count, void*)
{
    if (!buffer)
        return 0;
    if (!data)
        grabSample(true);
    return buffer->peekfront(data, count);
}

size_t TobiiPro_Task::getback(double* data, size_t count, void*)
{
    if (!buffer)
        return 0;
    if (!data)
        grabSample(true);
    return buffer->getback(data, count);
}

// The newest value of each channel, at most count of them. Without a
// destination nothing is written and 0 is returned.
size_t TobiiPro_Task::getsample(double* values, size_t count, void*)
{
    if (!values)
        return 0;
    int64_t now_us = 0;
    const bool have_now = tobii_research_get_system_time_stamp(&now_us) == TOBII_RESEARCH_STATUS_OK;
    std::lock_guard<platform::Lock> guard(lock);  // the SDK's threads write `latest`
    refresh_if_pending();
    const size_t n = latest ? std::min(count, nchan()) : 0;
    for (size_t i = 0; i < n; ++i)
        values[i] = static_cast<double>(latest[i]);
    blank_lost_streams(values, n);  // no last packet passes for the present while the connection is lost
    sample_gaze_ages(values, n, have_now, now_us);
    return n;
}
