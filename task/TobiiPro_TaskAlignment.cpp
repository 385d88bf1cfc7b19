// TobiiPro_Task: frames aligned to the tracker's time stamps ("TimeAlignment"
// 'On'), the gaze age (source id 13) in both modes, and the run statistics
// that hosts read as properties.
//
// With alignment on, every packet also goes into its stream's ring on its SDK
// thread. At start the task pairs its millisecond clock with the SDK's system
// clock, so that frame k has the nominal system time anchor + k x period. The
// grab stores frame k once the host clock has passed its nominal time plus
// the delivery allowance ("AlignmentDelay"), each stream contributing its
// newest packet stamped at or before that time. A late timer therefore only
// delays when frames are stored, not what they hold, and no frame holds data
// from after its time. A stream whose newest packet is older than a few of its
// packet periods is stale: its value channels read NaN and its validity
// channels 0 (the external signal, which sends only on change, never goes
// stale once it has sent).
#include "TobiiPro_Task.h"

#include "check_status.h"
#include "framework/daq_error.h"
#include "tobii_research.h"
#include "tobii_research_streams.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The delivery allowance. Measured with timing_survey on the development
// machine (2 cores shared with other builds, load average 11 to 17), gaze at
// 1200 Hz: the simulated SDK's own packets reached their callbacks behind
// their time stamps by p99 3.9 to 37 ms, p99.9 10 to 68 ms and at most 90 ms
// without load of ours, and by p99 18 to 48 ms, p99.9 37 to 80 ms and at most
// 97 ms with a busy thread on every core; the vendor's trackers add a few ms
// of transport. 100 ms covers every delivery measured, so a packet misses its
// frames only on a machine busier than that; it is also how long after its
// time a frame is stored.
constexpr double kDefaultDelayMs = 100.0;
// The largest allowance a host may set; the rings are sized for it.
constexpr double kMaxDelayMs = 1000.0;
// The longest software-timer stall measured (timing_survey, same runs: 407 ms,
// with a p99.9 gap of 36 to 39 ms). Packets wait in the rings for the
// allowance plus a stall.
constexpr double kLongestStallMs = 410.0;
// The fastest stream the rings are sized for when the tracker lists nothing
// faster.
constexpr double kFastestStreamHz = 1200.0;
// A stream is stale when its newest packet is older than this many of its
// packet periods at the tracker's gaze output frequency.
constexpr double kStalePeriods = 5.0;
// Paired readings of the two clocks at start; the closest pair counts.
constexpr int kClockPairings = 5;

constexpr int64_t kNoStamp = std::numeric_limits<int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

const char* const kReadOnly[] = {"DroppedPackets", "StaleFrames", "StreamPackets",
                                 "StreamAges", "TimeAnchor", "ExternalSignalEvents"};

// Moves a stream's held packet forward to the newest one stamped at or before
// `nominal_us`, consuming the ring up to there. Returns the entries lost to
// overflow meanwhile.
template <typename Payload>
uint64_t follow(PacketRing<Payload>& ring, int64_t nominal_us, bool& valid, int64_t& stamp, Payload& held)
{
    typename PacketRing<Payload>::Entry entry;
    while (ring.oldest(entry) && entry.time_stamp <= nominal_us) {
        valid = true;
        stamp = entry.time_stamp;
        held = entry.payload;
        ring.pop();
    }
    return ring.take_lost();
}

Property row(const std::vector<double>& values)
{
    return Property(CStringEx(), values, 1, values.size());
}

}  // namespace

const double TobiiPro_Task::kDefaultAlignmentDelayMs = kDefaultDelayMs;
const double TobiiPro_Task::kMaxAlignmentDelayMs = kMaxDelayMs;

// Room for the largest allowance plus the longest stall at the tracker's
// fastest gaze output frequency.
size_t TobiiPro_Task::ring_capacity(const TobiiPro_Tracker& tracker)
{
    double fastest = kFastestStreamHz;
    for (double hz : tracker.gaze_output_frequencies)
        if (std::isfinite(hz) && hz > fastest && hz <= 10000.0)
            fastest = hz;
    return static_cast<size_t>(std::ceil((kMaxDelayMs + kLongestStallMs) * fastest / 1000.0)) + 16;
}

// ---- SDK threads -------------------------------------------------------------

void TobiiPro_Task::take_gaze_packet(const TobiiResearchGazeData& packet)
{
    stream_packets[kGaze].fetch_add(1, std::memory_order_relaxed);
    newest_stamp[kGaze].store(packet.system_time_stamp, std::memory_order_relaxed);
    if (aligned.load(std::memory_order_relaxed))
        gaze_ring.push(packet.system_time_stamp, gaze_values_of(packet));
}

void TobiiPro_Task::take_openness_packet(const TobiiResearchEyeOpennessData& packet)
{
    stream_packets[kOpenness].fetch_add(1, std::memory_order_relaxed);
    newest_stamp[kOpenness].store(packet.system_time_stamp, std::memory_order_relaxed);
    if (aligned.load(std::memory_order_relaxed))
        openness_ring.push(packet.system_time_stamp, openness_values_of(packet));
}

void TobiiPro_Task::take_signal_packet(const TobiiResearchExternalSignalData& packet)
{
    stream_packets[kSignal].fetch_add(1, std::memory_order_relaxed);
    newest_stamp[kSignal].store(packet.system_time_stamp, std::memory_order_relaxed);
    if (aligned.load(std::memory_order_relaxed))
        signal_ring.push(packet.system_time_stamp, signal_value_of(packet));
    if (!events_seen_any || packet.value != events_last)
        signal_events.push(packet.system_time_stamp, signal_value_of(packet));
    events_seen_any = true;
    events_last = packet.value;
}

// ---- Host: start, flush, stop ---------------------------------------------------

// Before the clocks restart: the statistics begin again, and of what the rings
// hold only each stream's newest packet stays (it may be the one frame 0
// needs). The newest external-signal change seen so far becomes the first
// event of the run.
void TobiiPro_Task::begin_alignment()
{
    for (size_t s = 0; s < kStreams; ++s) {
        stream_packets[s].store(0, std::memory_order_relaxed);
        newest_stamp[s].store(kNoStamp, std::memory_order_relaxed);
    }
    dropped_packets.store(0, std::memory_order_relaxed);
    stale_frames.store(0, std::memory_order_relaxed);

    PacketRing<SignalValue>::Entry entry;
    while (signal_events.oldest(entry)) {
        events_current = entry;
        events_current_valid = true;
        signal_events.pop();
    }
    signal_events.take_lost();
    events_initial_pending = events_current_valid;

    const double frequency = Setable::get("GazeOutputFrequency", true).number();
    const double packet_period_us = frequency > 0.0 && std::isfinite(frequency) ? 1.0e6 / frequency : 1.0e6 / 60.0;

    std::lock_guard<platform::Lock> guard(lock);
    gaze_ring.keep_newest(1);
    openness_ring.keep_newest(1);
    signal_ring.keep_newest(1);
    gaze_ring.take_lost();
    openness_ring.take_lost();
    signal_ring.take_lost();
    for (Held& h : held)
        h = Held{};
    next_frame = 0;
    run_delay_ms = static_cast<size_t>(std::ceil(alignment_delay_ms));
    stale_limit_us = static_cast<int64_t>(std::llround(kStalePeriods * packet_period_us));
}

// Pairs the task's clock (just restarted) with the SDK's system clock: of a
// few readings of the SDK clock between two of our own, the one with the
// shortest span counts, placed at the span's middle. Gives the SDK time (us)
// and the UTC time (s) of the clock's restart; false when the SDK call fails,
// which with `required` throws its status message instead.
bool TobiiPro_Task::pair_clocks(bool required, int64_t& origin_us, double& origin_utc_s)
{
    int64_t best_span = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < kClockPairings; ++i) {
        const int64_t before = static_cast<int64_t>(fine_clock.elapsed());
        int64_t stamp = 0;
        const TobiiResearchStatus status = tobii_research_get_system_time_stamp(&stamp);
        const auto utc = std::chrono::system_clock::now();
        const int64_t after = static_cast<int64_t>(fine_clock.elapsed());
        if (status != TOBII_RESEARCH_STATUS_OK) {
            if (required)
                check_status(status, "tobii_research_get_system_time_stamp");
            return false;
        }
        if (after - before < best_span) {
            best_span = after - before;
            const int64_t middle = before + (after - before) / 2;
            origin_us = stamp - middle;
            origin_utc_s = std::chrono::duration<double>(utc.time_since_epoch()).count() -
                           static_cast<double>(middle) / 1.0e6;
        }
    }
    return true;
}

// Right after start restarted the clocks: pairs them, for the frames and for
// "TimeAnchor". An unaligned run goes on without a pairing (gaze ages NaN).
void TobiiPro_Task::anchor_run()
{
    int64_t origin_us = kNoStamp;
    double origin_utc_s = kNaN;
    const bool paired = pair_clocks(aligned.load(std::memory_order_relaxed), origin_us, origin_utc_s);
    {
        std::lock_guard<platform::Lock> guard(lock);
        run_anchor_us = paired ? origin_us : kNoStamp;
    }
    anchor_stamp_us = paired ? static_cast<double>(origin_us) : kNaN;
    anchor_utc_s = paired ? origin_utc_s : kNaN;
}

// flushdata restarts the clock (caller holds `lock`): frames count again from
// the flush, whose instant is paired anew. The held packets stay, as time goes
// on; "TimeAnchor" keeps naming the start of the run.
void TobiiPro_Task::restart_clocks()
{
    clock.start();
    fine_clock.start();
    int64_t origin_us = kNoStamp;
    double origin_utc_s = kNaN;
    run_anchor_us = pair_clocks(false, origin_us, origin_utc_s) ? origin_us : kNoStamp;
    next_frame = 0;
}

// The end of an aligned run: waits out the allowance, so that packets of the
// last frames can still arrive, then stores every frame up to the stop.
void TobiiPro_Task::end_alignment()
{
    const size_t stop_ms = static_cast<uint32_t>(clock.elapsed());
    size_t wait_ms = 0;
    {
        std::lock_guard<platform::Lock> guard(lock);
        wait_ms = run_delay_ms;
    }
    if (wait_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    std::lock_guard<platform::Lock> guard(lock);
    try {
        store_aligned_frames(stop_ms, true);
    } catch (...) {
        // Out of memory for the next block: what was stored stays.
    }
}

// ---- The grab (caller holds `lock`) ---------------------------------------------------

// Stores frames next_frame .. the last one due at `now_ms`: with `whole`, every
// frame whose nominal time has passed; otherwise only those whose allowance
// has passed as well. As in the unaligned grab, frames land in the last block
// and are published by advance, with next_frame committed alongside.
void TobiiPro_Task::store_aligned_frames(size_t now_ms, bool whole)
{
    if (!buffer || period == 0)
        return;
    const size_t frame_size = buffer->frame_size;
    const size_t wait_ms = whole ? 0 : run_delay_ms;
    if (frame_size == 0 || now_ms <= wait_ms)
        return;
    const size_t end_frame = (now_ms - wait_ms - 1) / period + 1;  // frames k with k x period < now - wait
    if (next_frame >= end_frame)
        return;

    size_t frame = next_frame;
    float* out = buffer->write_pointer();
    size_t room = buffer->room();
    size_t written = 0;
    while (frame < end_frame) {
        const int64_t nominal_us = run_anchor_us + static_cast<int64_t>(frame * period) * 1000;
        fill_aligned_frame(out, nominal_us);
        out += frame_size;
        ++written;
        ++frame;
        if (written == room) {
            buffer->advance(written * frame_size);
            next_frame = frame;
            out = buffer->write_pointer();
            room = buffer->room();
            written = 0;
        }
    }
    buffer->advance(written * frame_size);
    next_frame = frame;
}

void TobiiPro_Task::follow_streams(int64_t nominal_us)
{
    uint64_t lost = 0;
    if (gaze_wanted)
        lost += follow(gaze_ring, nominal_us, held[kGaze].valid, held[kGaze].stamp, held_gaze);
    if (eye_openness_wanted)
        lost += follow(openness_ring, nominal_us, held[kOpenness].valid, held[kOpenness].stamp, held_openness);
    if (external_signal_wanted)
        lost += follow(signal_ring, nominal_us, held[kSignal].valid, held[kSignal].stamp, held_signal);
    if (lost > 0)
        dropped_packets.fetch_add(lost, std::memory_order_relaxed);
}

// No packet yet, or (but for the external signal) the newest is too old.
bool TobiiPro_Task::stream_stale(size_t stream, int64_t nominal_us) const
{
    if (!held[stream].valid)
        return true;
    return stream != kSignal && nominal_us - held[stream].stamp > stale_limit_us;
}

// One frame at `nominal_us` from the held packets.
void TobiiPro_Task::fill_aligned_frame(float* out, int64_t nominal_us)
{
    follow_streams(nominal_us);
    const bool wanted[kStreams] = {gaze_wanted, eye_openness_wanted, external_signal_wanted};
    bool stale[kStreams] = {};
    bool any_stale = false;
    for (size_t s = 0; s < kStreams; ++s) {
        stale[s] = wanted[s] && stream_stale(s, nominal_us);
        any_stale = any_stale || stale[s];
    }
    if (any_stale)
        stale_frames.fetch_add(1, std::memory_order_relaxed);

    const size_t channels = std::min({channelids.size(), offsets.size(), scales.size(), buffer->frame_size});
    for (size_t i = 0; i < channels; ++i) {
        const int id = channelids[i];
        const StreamIndex stream = source_stream(id);
        float value = 0.0f;  // an id that names no value reads 0, as unaligned
        if (id == kGazeAgeSourceId)
            value = held[kGaze].valid ? static_cast<float>(static_cast<double>(nominal_us - held[kGaze].stamp) / 1000.0)
                                      : kNaNf;
        else if (stream != kStreams && stale[stream])
            value = is_validity_source(id) ? 0.0f : kNaNf;
        else
            source_value(id, held_gaze, held_openness, held_signal, value);
        out[i] = (value - offsets[i]) * scales[i];
    }
}

// Unaligned frames: the gaze age channels, from the newest gaze packet to the
// moment `at_us` (system clock) the grab stores the frame.
void TobiiPro_Task::fill_gaze_ages(float* out, int64_t at_us) const
{
    for (size_t i : age_channels) {
        if (i >= offsets.size() || i >= scales.size())
            continue;
        const bool known = latest_gaze_valid && run_anchor_us != kNoStamp;
        const float age =
            known ? static_cast<float>(static_cast<double>(at_us - latest_gaze_stamp) / 1000.0) : kNaNf;
        out[i] = (age - offsets[i]) * scales[i];
    }
}

// getsample: the gaze age channels, from the newest gaze packet to now (the
// SDK's clock, read by the caller); NaN when either is unknown.
void TobiiPro_Task::sample_gaze_ages(double* values, size_t count, bool have_now, int64_t now_us) const
{
    for (size_t i : age_channels) {
        if (i >= count || i >= offsets.size() || i >= scales.size())
            continue;
        const float age = have_now && latest_gaze_valid
                              ? static_cast<float>(static_cast<double>(now_us - latest_gaze_stamp) / 1000.0)
                              : kNaNf;
        values[i] = static_cast<double>((age - offsets[i]) * scales[i]);
    }
}

// ---- Properties --------------------------------------------------------------------

// "TimeAlignment" and "AlignmentDelay" are checked here (the caller has done
// the running check and stores the value); the read-only names are refused.
// False for any other name.
bool TobiiPro_Task::set_alignment_property(const CStringEx& name, const Property& value)
{
    if (name == "TimeAlignment") {
        const CStringEx text = value.text();
        if (value.type != Property::String || (text != "On" && text != "Off"))
            throw daq_error("TimeAlignment: the value must be 'On' or 'Off'.");
        aligned.store(text == "On", std::memory_order_relaxed);
        return true;
    }
    if (name == "AlignmentDelay") {
        const double delay = value.number();
        if (value.type != Property::Numeric || !(delay >= 0.0 && delay <= kMaxDelayMs))
            throw daq_error("AlignmentDelay: the value must be a number of milliseconds from 0 to %g.", kMaxDelayMs);
        alignment_delay_ms = delay;
        return true;
    }
    for (const char* read_only : kReadOnly)
        if (name == read_only)
            throw daq_error("%s: Property is read-only.", name.c_str());
    return false;
}

bool TobiiPro_Task::get_alignment_property(const CStringEx& name, Property& value)
{
    const bool wanted[kStreams] = {gaze_wanted, eye_openness_wanted, external_signal_wanted};
    if (name == "DroppedPackets") {
        value = Property(static_cast<double>(dropped_packets.load(std::memory_order_relaxed)));
    } else if (name == "StaleFrames") {
        value = Property(static_cast<double>(stale_frames.load(std::memory_order_relaxed)));
    } else if (name == "StreamPackets") {
        std::vector<double> counts(kStreams, 0.0);
        for (size_t s = 0; s < kStreams; ++s)
            if (wanted[s])
                counts[s] = static_cast<double>(stream_packets[s].load(std::memory_order_relaxed));
        value = row(counts);
    } else if (name == "StreamAges") {
        std::vector<double> ages(kStreams, kNaN);
        int64_t now_us = 0;
        if (tobii_research_get_system_time_stamp(&now_us) == TOBII_RESEARCH_STATUS_OK) {
            for (size_t s = 0; s < kStreams; ++s) {
                const int64_t stamp = newest_stamp[s].load(std::memory_order_relaxed);
                if (wanted[s] && stamp != kNoStamp)
                    ages[s] = static_cast<double>(now_us - stamp) / 1000.0;
            }
        }
        value = row(ages);
    } else if (name == "TimeAnchor") {
        value = row({anchor_stamp_us, anchor_utc_s});
    } else if (name == "ExternalSignalEvents") {
        value = external_signal_events();
    } else {
        return false;
    }
    return true;
}

// The external signal's changes since the last call (the first call of a run
// starts with the line's value at the start), as n rows of (time stamp, value)
// in column order. Overflow of the event ring counts as dropped packets.
Property TobiiPro_Task::external_signal_events()
{
    std::vector<double> stamps;
    std::vector<double> values;
    if (events_initial_pending) {
        stamps.push_back(static_cast<double>(events_current.time_stamp));
        values.push_back(static_cast<double>(events_current.payload.value));
        events_initial_pending = false;
    }
    PacketRing<SignalValue>::Entry entry;
    while (signal_events.oldest(entry)) {
        stamps.push_back(static_cast<double>(entry.time_stamp));
        values.push_back(static_cast<double>(entry.payload.value));
        events_current = entry;
        events_current_valid = true;
        signal_events.pop();
    }
    const uint64_t lost = signal_events.take_lost();
    if (lost > 0 && running())
        dropped_packets.fetch_add(lost, std::memory_order_relaxed);
    const size_t n = stamps.size();
    stamps.insert(stamps.end(), values.begin(), values.end());
    return Property(CStringEx(), stamps, n, 2);
}
