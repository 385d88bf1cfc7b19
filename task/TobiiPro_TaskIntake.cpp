// TobiiPro_Task: the intake of the SDK's streams (packet copies and channel
// values) and the periodic grab that stores one frame per sample period.
//
// Everything reached from an SDK callback here runs without allocating,
// throwing or waiting for the task lock.
#include "TobiiPro_Task.h"
#include "tobii_research_streams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

namespace {

static_assert(std::is_trivially_copyable<TobiiResearchGazeData>::value, "packets are copied bytewise");
static_assert(std::is_trivially_copyable<TobiiResearchEyeOpennessData>::value, "packets are copied bytewise");
static_assert(std::is_trivially_copyable<TobiiResearchExternalSignalData>::value, "packets are copied bytewise");

// Copies one packet under the lock of its copy; the lock is held for the copy
// only. (An assignment rather than memcpy: GCC's ThreadSanitizer does not see
// a memcpy of constant size that it expands inline.)
template <typename Packet>
void copy_packet(platform::Lock& packet_lock, Packet& to, const Packet& from)
{
    std::lock_guard<platform::Lock> guard(packet_lock);
    to = from;
}

}  // namespace

// Nothing thrown may leave a callback into the SDK. Each reaches its task
// through the link, which names no task once the task is being destroyed.
void TobiiPro_Task::gaze_data_callback(TobiiResearchGazeData* packet, void* user_data)
{
    const CallbackLink::Entry entry(user_data);
    if (!packet || !entry.task())
        return;
    try {
        entry.task()->update_gaze_data(packet);
    } catch (...) {
    }
}

void TobiiPro_Task::eye_openness_callback(TobiiResearchEyeOpennessData* packet, void* user_data)
{
    const CallbackLink::Entry entry(user_data);
    if (!packet || !entry.task())
        return;
    try {
        entry.task()->update_eye_openness(packet);
    } catch (...) {
    }
}

void TobiiPro_Task::external_signal_callback(TobiiResearchExternalSignalData* packet, void* user_data)
{
    const CallbackLink::Entry entry(user_data);
    if (!packet || !entry.task())
        return;
    try {
        entry.task()->update_external_signal(packet);
    } catch (...) {
    }
}

void TobiiPro_Task::notification_callback(TobiiResearchNotification* notification, void* user_data)
{
    const CallbackLink::Entry entry(user_data);
    if (notification && entry.task())
        entry.task()->take_notification(*notification);
}

void TobiiPro_Task::stream_error_callback(TobiiResearchStreamErrorData* error, void* user_data)
{
    const CallbackLink::Entry entry(user_data);
    if (error && entry.task())
        entry.task()->take_stream_error(*error);
}

void TobiiPro_Task::update_gaze_data(TobiiResearchGazeData* packet)
{
    packet_count.fetch_add(1, std::memory_order_relaxed);
    stream_lost[kGaze].store(false, std::memory_order_relaxed);
    copy_packet(gaze_lock, gaze_data, *packet);
    gaze_quality.take(*packet);
    take_gaze_packet(*packet);
    update_data();
}

void TobiiPro_Task::update_eye_openness(TobiiResearchEyeOpennessData* packet)
{
    stream_lost[kOpenness].store(false, std::memory_order_relaxed);
    copy_packet(eye_openness_lock, eye_openness_data, *packet);
    take_openness_packet(*packet);
    update_data();
}

void TobiiPro_Task::update_external_signal(TobiiResearchExternalSignalData* packet)
{
    stream_lost[kSignal].store(false, std::memory_order_relaxed);
    copy_packet(external_signal_lock, external_signal_data, *packet);
    take_signal_packet(*packet);
    update_data();
}

// Takes the three packet copies at once, each whole, so that no channel value
// mixes fields of two packets.
void TobiiPro_Task::take_snapshot(PacketSnapshot& snapshot)
{
    copy_packet(gaze_lock, snapshot.gaze, gaze_data);
    copy_packet(eye_openness_lock, snapshot.eye_openness, eye_openness_data);
    copy_packet(external_signal_lock, snapshot.external_signal, external_signal_data);
}

// Recomputes every channel value from the newest packet copies. When the task
// lock is busy the refresh is left to the next holder of the lock (the grab,
// getsample, or the next packet): a stream that sends only on change, like the
// external signal, may send no next packet for minutes.
void TobiiPro_Task::update_data()
{
    if (aligned.load(std::memory_order_relaxed)) {
        // Aligned frames come from the rings; `latest` serves getsample only,
        // which brings it up to date from the copies when it reads.
        refresh_pending.store(true, std::memory_order_release);
        return;
    }
    std::unique_lock<platform::Lock> guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        refresh_pending.store(true, std::memory_order_release);
        return;
    }
    refresh_latest();
}

// Caller holds `lock`.
void TobiiPro_Task::refresh_if_pending()
{
    if (refresh_pending.load(std::memory_order_acquire))
        refresh_latest();
}

// Caller holds `lock`. Clears the pending mark before taking the copies: a
// packet stored after the snapshot marks it again.
void TobiiPro_Task::refresh_latest()
{
    refresh_pending.store(false, std::memory_order_release);
    const size_t channels = std::min({channelids.size(), offsets.size(), scales.size()});
    if (channels == 0 || !latest)
        return;

    PacketSnapshot snapshot;
    take_snapshot(snapshot);
    const GazeValues gaze = gaze_values_of(snapshot.gaze);
    const OpennessValues openness = openness_values_of(snapshot.eye_openness);
    const SignalValue signal = signal_value_of(snapshot.external_signal);
    latest_gaze_valid = packet_count.load(std::memory_order_relaxed) > 0;
    latest_gaze_stamp = snapshot.gaze.system_time_stamp;
    for (size_t i = 0; i < channels; ++i) {
        float value = 0.0f;
        // An id that names no value leaves the channel as it was.
        if (!source_value(channelids[i], gaze, openness, signal, value))
            continue;
        const float shifted = value - offsets[i];
        latest[i] = shifted * scales[i];
    }
}

// Runs on the software timer's thread (wait false) and from stop and the
// read-out operations (wait true). Never throws: a block that cannot be
// allocated leaves the frames not yet stored due, for the next grab.
void TobiiPro_Task::grabSample(bool wait)
{
    if (wait)
        drain_device_events();  // the host's thread
    if (!running())
        return;
    std::unique_lock<platform::Lock> guard(lock, std::defer_lock);
    if (wait)
        guard.lock();
    else if (!guard.try_lock())
        return;  // the ticks stay due for the next grab
    refresh_if_pending();
    catch_up();
}

// Caller holds `lock`. Never throws.
void TobiiPro_Task::catch_up()
{
    try {
        if (aligned.load(std::memory_order_relaxed))
            store_aligned_frames(static_cast<uint32_t>(clock.elapsed()), false);
        else
            store_due_frames();
    } catch (...) {
        // Out of memory for the next block: what was published stays
        // described exactly (ticks and phase, or next_frame), so nothing is
        // lost, only delayed.
    }
}

// Stores one frame of `latest` for every tick k (k = ticks .. now - 1) with
// k mod period == 0. A frame lands in the buffer's last block outside the
// buffer's lock and becomes readable when advance publishes it; `ticks` and
// `phase` are committed together with each advance, so a failed advance
// leaves them describing exactly what was published. Caller holds `lock`.
void TobiiPro_Task::store_due_frames()
{
    if (!buffer || !latest || period == 0)
        return;
    const size_t frame_size = buffer->frame_size;
    if (frame_size == 0)
        return;
    const size_t now_ms = static_cast<uint32_t>(clock.elapsed());
    refresh_clock_mapping(static_cast<int64_t>(flushed_ms + now_ms) * 1000);
    if (now_ms <= ticks)
        return;
    // The gaze age channels: to the moment of this grab on the SDK's clock,
    // read from that clock itself. Mapped from the host's clock instead, the
    // moment can fall before the newest packet's stamp while the mapping
    // catches up with the drift, and the age would be negative. Every packet
    // in `latest` was taken in before this reading, so none is stamped later.
    const bool ages = !age_channels.empty();
    int64_t grab_us = 0;
    bool grab_known = false;
    if (ages) {
        grab_known = tobii_research_get_system_time_stamp(&grab_us) == TOBII_RESEARCH_STATUS_OK;
        if (!grab_known && mapping.paired()) {
            grab_us = mapping.sdk_at(run_clock.elapsed_us());
            grab_known = true;
        }
    }

    size_t due = now_ms - ticks;
    size_t tick = ticks;
    size_t tick_phase = phase;
    size_t room = 0;
    float* out = buffer->writable(room);
    size_t written = 0;
    while (due > 0) {
        if (tick_phase != 0) {
            // Ticks between two frames store nothing: pass over them at once.
            const size_t skip = std::min(due, period - tick_phase);
            tick += skip;
            due -= skip;
            tick_phase = (tick_phase + skip) % period;
            continue;
        }
        std::memcpy(out, latest.get(), frame_size * sizeof(float));
        blank_lost_streams(out);
        if (ages)
            fill_gaze_ages(out, grab_us, grab_known);
        out += frame_size;
        ++written;
        ++tick;
        --due;
        tick_phase = 1 % period;
        if (written == room) {
            buffer->advance(written * frame_size);  // appends the next block
            ticks = tick;
            phase = tick_phase;
            out = buffer->writable(room);
            written = 0;
        }
    }
    buffer->advance(written * frame_size);
    ticks = tick;
    phase = tick_phase;
}

// Caller holds `lock`. While the connection is lost, the gaze and eye
// openness of `latest` are the last packets before the loss: a frame holds
// NaN (validity 0) for them instead, as for a stale stream. So does the
// external signal until the tracker sends the line's value again after the
// restore: what the line did while the tracker was gone is unknown.
void TobiiPro_Task::blank_lost_streams(float* frame) const
{
    blank_lost_streams(frame, buffer->frame_size);
}

template <typename Value>
void TobiiPro_Task::blank_lost_streams(Value* values, size_t count) const
{
    const bool lost[kStreams] = {stream_lost[kGaze].load(std::memory_order_relaxed),
                                 stream_lost[kOpenness].load(std::memory_order_relaxed),
                                 stream_lost[kSignal].load(std::memory_order_relaxed)};
    if (!lost[kGaze] && !lost[kOpenness] && !lost[kSignal])
        return;
    const size_t channels = std::min({channelids.size(), offsets.size(), scales.size(), count});
    for (size_t i = 0; i < channels; ++i) {
        const int id = channelids[i];
        const StreamIndex stream = source_stream(id);
        if (stream == kStreams || !lost[stream] || id == kGazeAgeSourceId)
            continue;
        const float value = is_validity_source(id) ? 0.0f : std::numeric_limits<float>::quiet_NaN();
        values[i] = static_cast<Value>((value - offsets[i]) * scales[i]);
    }
}
template void TobiiPro_Task::blank_lost_streams<double>(double* values, size_t count) const;
