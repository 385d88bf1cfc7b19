// TobiiPro_Task: frames aligned to the tracker's time stamps ("TimeAlignment"
// 'On'), the gaze age (source id 13) in both modes, and the run statistics
// that hosts read as properties.
//
// With alignment on, every packet also goes into its stream's ring on its SDK
// thread. At start the task pairs its millisecond clock with the SDK's system
// clock, and pairs them again during the run (ClockMapping), so that frame k,
// k sample periods after the start on the host clock, has an SDK time that
// follows the clocks' drift. The grab stores frame k once the host clock has
// passed its time plus the delivery allowance ("AlignmentDelay"), each stream
// contributing its newest packet stamped at or before that time
// (StreamFollower: glitched stamps are rejected, late packets counted). A late
// timer therefore only delays when frames are stored, not what they hold, and
// no frame holds data from after its time. A stream whose newest packet is
// older than a few packet periods at the tracker's current frequency is
// stale: its value channels read NaN and its validity channels 0 (the
// external signal, which sends only on change, never goes stale by age once
// it has sent: its value is the line's state, kept across runs and modes; it
// reads NaN only from a lost connection until the tracker sends it again).
#include "TobiiPro_Task.h"

#include "check_status.h"
#include "framework/daq_error.h"
#include "tobii_research.h"
#include "tobii_research_eyetracker.h"
#include "tobii_research_streams.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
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
// Paired readings of the two clocks per pairing; the closest pair counts.
constexpr int kClockPairings = 5;
// How long stop pauses between two looks at the streams.
constexpr int64_t kStopPollUs = 500;

constexpr int64_t kNoStamp = std::numeric_limits<int64_t>::min();
constexpr int64_t kLatestStamp = std::numeric_limits<int64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

const char* const kReadOnly[] = {"DroppedPackets", "StaleFrames",     "StreamPackets",   "StreamAges",
                                 "TimeAnchor",     "ExternalSignalEvents", "LatePackets", "RejectedPackets",
                                 "ClockDrift",     "ClockUncertainty"};

Property row(const std::vector<double>& values)
{
    return Property(CStringEx(), values, 1, values.size());
}

double packet_period_of(double hz)
{
    return hz > 0.0 && std::isfinite(hz) ? 1.0e6 / hz : 1.0e6 / 60.0;
}

}  // namespace

const double TobiiPro_Task::kDefaultAlignmentDelayMs = kDefaultDelayMs;
const double TobiiPro_Task::kMaxAlignmentDelayMs = kMaxDelayMs;

// Room for the largest allowance plus the longest stall at the tracker's
// fastest gaze output frequency. The grab keeps a ring from holding more than
// the packets stamped after the next frame's time (keep_rings_from_filling),
// so the sample period, however long, does not enter.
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
    if (keeping_packets.load(std::memory_order_relaxed))
        gaze_rows.push(packet.system_time_stamp, gaze_packet_fields_of(packet));
    if (aligned.load(std::memory_order_relaxed))
        gaze_ring.push(packet.system_time_stamp, gaze_values_of(packet));
}

void TobiiPro_Task::take_openness_packet(const TobiiResearchEyeOpennessData& packet)
{
    stream_packets[kOpenness].fetch_add(1, std::memory_order_relaxed);
    newest_stamp[kOpenness].store(packet.system_time_stamp, std::memory_order_relaxed);
    if (keeping_packets.load(std::memory_order_relaxed))
        openness_rows.push(packet.system_time_stamp, openness_packet_fields_of(packet));
    if (aligned.load(std::memory_order_relaxed))
        openness_ring.push(packet.system_time_stamp, openness_values_of(packet));
}

// Every signal packet goes into the ring whatever the mode: an aligned run
// starts from the line's newest value, however long ago it changed. An event
// is every change of value, and every initial value or value after a restored
// connection (they say the line's state is known again).
void TobiiPro_Task::take_signal_packet(const TobiiResearchExternalSignalData& packet)
{
    stream_packets[kSignal].fetch_add(1, std::memory_order_relaxed);
    newest_stamp[kSignal].store(packet.system_time_stamp, std::memory_order_relaxed);
    signal_ring.push(packet.system_time_stamp, signal_value_of(packet));
    const bool change = packet.change_type == TOBII_RESEARCH_EXTERNAL_SIGNAL_VALUE_CHANGED;
    if (!change || !events_seen_any || packet.value != events_last)
        signal_events.push(packet.system_time_stamp, signal_change_of(packet));
    events_seen_any = true;
    events_last = packet.value;
}

void TobiiPro_Task::on_gaze_output_frequency_changed(float hz) noexcept
{
    if (std::isfinite(hz) && hz > 0.0f)
        tracker_hz.store(hz, std::memory_order_relaxed);
}

// ---- Host: start, flush, stop ---------------------------------------------------

// The frequency the tracker runs at now (another client may have changed it):
// the base of the staleness limit. Kept as the task's property too; when the
// tracker cannot say, the property's value stands.
void TobiiPro_Task::read_tracker_frequency()
{
    float frequency = 0.0f;
    if (tobii_research_get_gaze_output_frequency(eyetracker, &frequency) == TOBII_RESEARCH_STATUS_OK &&
        std::isfinite(frequency) && frequency > 0.0f)
        Setable::set("GazeOutputFrequency", Property(static_cast<double>(frequency)));
    else
        frequency = static_cast<float>(Setable::get("GazeOutputFrequency", true).number());
    on_gaze_output_frequency_changed(frequency);
}

// Before the clocks restart: the statistics begin again, and of what the rings
// hold only each stream's newest packet stays (it may be the one frame 0
// needs); the external signal keeps the line's value. The newest
// external-signal event seen so far becomes the first event of the run.
void TobiiPro_Task::begin_alignment()
{
    for (size_t s = 0; s < kStreams; ++s) {
        stream_packets[s].store(0, std::memory_order_relaxed);
        newest_stamp[s].store(kNoStamp, std::memory_order_relaxed);
    }
    for (std::atomic<uint64_t>* count : {&dropped_packets, &stale_frames, &late_packets, &rejected_packets})
        count->store(0, std::memory_order_relaxed);

    // Events from before the run are not the run's: only the newest stays,
    // and what overflowed meanwhile is no loss of the run's.
    PacketRing<SignalChange>::Entry entry;
    while (signal_events.oldest(entry)) {
        events_current = entry;
        events_current_valid = true;
        signal_events.pop();
    }
    signal_events.take_lost();
    events_initial_pending = events_current_valid;
    read_tracker_frequency();
    // No true stamp of a packet already here lies beyond now plus the allowance.
    int64_t now_us = 0;
    const int64_t horizon_us = tobii_research_get_system_time_stamp(&now_us) == TOBII_RESEARCH_STATUS_OK
                                   ? now_us + static_cast<int64_t>(std::ceil(alignment_delay_ms)) * 1000
                                   : kLatestStamp;

    std::lock_guard<platform::Lock> guard(lock);
    gaze_ring.keep_newest(1);
    openness_ring.keep_newest(1);
    gaze_ring.take_lost();
    openness_ring.take_lost();
    gaze_follower.reset();
    openness_follower.reset();
    take_line_value(horizon_us);
    next_frame = 0;
    any_stored = false;
    stored_us = 0;
    flushed_ms = 0;
    run_delay_ms = static_cast<size_t>(std::ceil(alignment_delay_ms));
    applied_hz = 0.0f;
    follow_tracker_frequency();
}

// Caller holds `lock`: everything the signal ring holds moves into the
// follower (the newest stamp wins; a stamp beyond the horizon is a glitch),
// so the run starts from the line's value.
void TobiiPro_Task::take_line_value(int64_t horizon_us)
{
    FollowCounts ignored;
    signal_follower.restart();
    signal_follower.follow(signal_ring, horizon_us, false, 0, horizon_us, ignored);
}

// Pairs the run's host clock (run_clock) with the SDK's system clock: of a few
// readings of the SDK clock between two of our own, the one with the shortest
// span counts, placed at the span's middle. Also gives the UTC time (s) of
// the run clock's start. False when the SDK call fails, which with `required`
// throws its status message instead. Caller holds `lock` or is start before
// the timer runs.
bool TobiiPro_Task::pair_clocks(bool required, ClockPairing& pairing, double& origin_utc_s)
{
    int64_t best_span = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < kClockPairings; ++i) {
        const int64_t before = run_clock.elapsed_us();
        int64_t stamp = 0;
        const TobiiResearchStatus status = tobii_research_get_system_time_stamp(&stamp);
        const auto utc = std::chrono::system_clock::now();
        const int64_t after = run_clock.elapsed_us();
        if (status != TOBII_RESEARCH_STATUS_OK) {
            if (required)
                check_status(status, "tobii_research_get_system_time_stamp");
            return false;
        }
        if (after - before < best_span) {
            best_span = after - before;
            pairing = ClockPairing{before + (after - before) / 2, stamp, after - before};
            origin_utc_s = std::chrono::duration<double>(utc.time_since_epoch()).count() -
                           static_cast<double>(pairing.host_us) / 1.0e6;
        }
    }
    return true;
}

// Right after start restarted the clocks: pairs them, for the frames and for
// "TimeAnchor". An unaligned run goes on without a pairing (gaze ages NaN).
void TobiiPro_Task::anchor_run()
{
    ClockPairing first;
    double origin_utc_s = kNaN;
    std::lock_guard<platform::Lock> guard(lock);
    const bool paired = pair_clocks(aligned.load(std::memory_order_relaxed), first, origin_utc_s);
    mapping = ClockMapping();
    if (paired)
        mapping.begin(first);
    publish_clock_figures();
    anchor_stamp_us = paired ? static_cast<double>(mapping.sdk_at(0)) : kNaN;
    anchor_utc_s = paired ? origin_utc_s : kNaN;
}

// Caller holds `lock`. Pairs the clocks again once the mapping asks for it; a
// pairing that fails leaves the mapping as it is. A run that was never paired
// stays so.
void TobiiPro_Task::refresh_clock_mapping(int64_t run_us)
{
    if (!mapping.paired() || run_us < mapping.next_pairing_us())
        return;
    ClockPairing pairing;
    double origin_utc_s = kNaN;
    if (pair_clocks(false, pairing, origin_utc_s))
        mapping.update(pairing);
    else
        mapping.missed(run_us);
    publish_clock_figures();
}

void TobiiPro_Task::publish_clock_figures()
{
    const bool paired = mapping.paired();
    clock_drift_ppm.store(paired ? mapping.drift_ppm() : kNaN, std::memory_order_relaxed);
    clock_uncertainty_us.store(paired ? mapping.uncertainty_us() : kNaN, std::memory_order_relaxed);
}

// Caller holds `lock`. The staleness limit follows the frequency the tracker
// last reported; failing a report, the steady spacing of the stream's
// packets when it disagrees with that frequency by more than a tenth.
void TobiiPro_Task::follow_tracker_frequency()
{
    const float hz = tracker_hz.load(std::memory_order_relaxed);
    PacketSpacing& spacing = gaze_wanted ? gaze_follower.spacing : openness_follower.spacing;
    if (hz != applied_hz) {
        applied_hz = hz;
        set_packet_period(packet_period_of(hz));
        spacing.reset();  // the report stands until the packets say otherwise
        return;
    }
    const double steady_us = spacing.steady_period_us();
    if (steady_us > 0.0 && std::fabs(steady_us - packet_period_us) * 10.0 > packet_period_us)
        set_packet_period(steady_us);
}

void TobiiPro_Task::set_packet_period(double period_us)
{
    packet_period_us = period_us;
    stale_limit_us = static_cast<int64_t>(std::llround(kStalePeriods * period_us));
}

// flushdata of an unaligned run (caller holds `lock`): the grab's ticks count
// again from the flush. The run clock and its pairing go on.
void TobiiPro_Task::restart_unaligned_clock()
{
    flushed_ms += static_cast<uint32_t>(clock.elapsed());
    ticks = 0;
    phase = 0;
    clock.start();
}

// The end of an aligned run: waits until the packets of the last frame are
// in (or the allowance has passed), then stores every frame up to the stop.
void TobiiPro_Task::end_alignment()
{
    const size_t stop_ms = static_cast<uint32_t>(clock.elapsed());
    size_t allowance_ms = 0;
    int64_t last_frame_us = kNoStamp;
    {
        std::lock_guard<platform::Lock> guard(lock);
        allowance_ms = run_delay_ms;
        if (stop_ms > 0 && period > 0)
            last_frame_us = mapping.sdk_at(static_cast<int64_t>((stop_ms - 1) / period * period) * 1000);
    }
    if (last_frame_us != kNoStamp)
        wait_for_last_packets(last_frame_us, stop_ms + allowance_ms, allowance_ms);
    std::lock_guard<platform::Lock> guard(lock);
    try {
        store_aligned_frames(stop_ms, true);
    } catch (...) {
        // Out of memory for the next block: what was stored stays.
    }
}

// Host thread, no lock held. Until the host clock reaches the deadline; the
// count of pauses bounds the wait by the allowance as well, should the host
// clock stand still.
void TobiiPro_Task::wait_for_last_packets(int64_t last_frame_us, size_t deadline_ms, size_t allowance_ms)
{
    const size_t pauses = static_cast<size_t>(static_cast<int64_t>(allowance_ms) * 1000 / kStopPollUs) + 1;
    for (size_t i = 0; i < pauses && !last_packets_in(last_frame_us); ++i) {
        if (static_cast<uint32_t>(clock.elapsed()) >= deadline_ms)
            return;
        pause_for_packets();
    }
}

// Every wanted gaze and eye-openness stream has sent a packet stamped at or
// after the last frame's time. The external signal sends only on change: it
// is not waited for.
bool TobiiPro_Task::last_packets_in(int64_t last_frame_us) const
{
    const bool wanted[kStreams] = {gaze_wanted, eye_openness_wanted, false};
    for (size_t s = 0; s < kStreams; ++s) {
        if (!wanted[s])
            continue;
        const int64_t stamp = newest_stamp[s].load(std::memory_order_relaxed);
        if (stamp == kNoStamp || stamp < last_frame_us)
            return false;
    }
    return true;
}

void TobiiPro_Task::pause_for_packets()
{
    std::this_thread::sleep_for(std::chrono::microseconds(kStopPollUs));
}

// ---- The grab (caller holds `lock`) ---------------------------------------------------

// Stores frames next_frame .. the last one due at `now_ms`: with `whole`, every
// frame whose time has passed; otherwise only those whose allowance has passed
// as well. As in the unaligned grab, frames land in the last block and are
// published by advance, with next_frame committed alongside.
void TobiiPro_Task::store_aligned_frames(size_t now_ms, bool whole)
{
    if (!buffer || period == 0 || buffer->frame_size == 0)
        return;
    refresh_clock_mapping(static_cast<int64_t>(now_ms) * 1000);
    follow_tracker_frequency();
    // No true stamp lies beyond the SDK clock's present (read to the next
    // millisecond) by more than the allowance.
    const int64_t horizon_us =
        mapping.sdk_at(static_cast<int64_t>(now_ms + 1) * 1000) + static_cast<int64_t>(run_delay_ms) * 1000;
    const size_t wait_ms = whole ? 0 : run_delay_ms;
    const size_t end_frame = now_ms > wait_ms ? (now_ms - wait_ms - 1) / period + 1 : 0;  // k x period < now - wait

    const size_t frame_size = buffer->frame_size;
    size_t frame = next_frame;
    size_t room = 0;
    float* out = buffer->writable(room);
    size_t written = 0;
    while (frame < end_frame) {
        const int64_t nominal_us = mapping.sdk_at(static_cast<int64_t>(frame * period) * 1000);
        fill_aligned_frame(out, nominal_us, horizon_us);
        any_stored = true;
        stored_us = nominal_us;
        out += frame_size;
        ++written;
        ++frame;
        if (written == room) {
            buffer->advance(written * frame_size);
            next_frame = frame;
            out = buffer->writable(room);
            written = 0;
        }
    }
    buffer->advance(written * frame_size);
    next_frame = frame;
    keep_rings_from_filling(horizon_us);
}

void TobiiPro_Task::follow_streams(int64_t until_us, int64_t horizon_us)
{
    FollowCounts counts;
    if (gaze_wanted)
        gaze_follower.follow(gaze_ring, until_us, any_stored, stored_us, horizon_us, counts);
    if (eye_openness_wanted)
        openness_follower.follow(openness_ring, until_us, any_stored, stored_us, horizon_us, counts);
    if (external_signal_wanted)
        signal_follower.follow(signal_ring, until_us, any_stored, stored_us, horizon_us, counts);
    if (counts.lost > 0)
        dropped_packets.fetch_add(counts.lost, std::memory_order_relaxed);
    if (counts.late > 0)
        late_packets.fetch_add(counts.late, std::memory_order_relaxed);
    if (counts.rejected > 0)
        rejected_packets.fetch_add(counts.rejected, std::memory_order_relaxed);
}

// A ring more than half full between frames (a long sample period, a long
// allowance) moves its stream up to the next frame's time already: only the
// newest packet at or before it counts, so the older ones need no room.
void TobiiPro_Task::keep_rings_from_filling(int64_t horizon_us)
{
    const bool full = (gaze_wanted && gaze_ring.pending() > gaze_ring.capacity() / 2) ||
                      (eye_openness_wanted && openness_ring.pending() > openness_ring.capacity() / 2) ||
                      (external_signal_wanted && signal_ring.pending() > signal_ring.capacity() / 2);
    if (full)
        follow_streams(mapping.sdk_at(static_cast<int64_t>(next_frame * period) * 1000), horizon_us);
}

// No packet yet, or (but for the external signal) the newest is too old; the
// external signal from a lost connection until its value after the restore.
bool TobiiPro_Task::stream_stale(size_t stream, int64_t nominal_us) const
{
    switch (stream) {
    case kGaze: return !gaze_follower.valid || nominal_us - gaze_follower.stamp > stale_limit_us;
    case kOpenness: return !openness_follower.valid || nominal_us - openness_follower.stamp > stale_limit_us;
    default: {
        const int64_t lost_at = signal_lost_at_us.load(std::memory_order_relaxed);
        return !signal_follower.valid || (nominal_us >= lost_at && signal_follower.stamp < lost_at);
    }
    }
}

// One frame at `nominal_us` from the packets held: the raw values go into
// their slots (NaN, and validity 0, for a stale stream), then each channel
// reads its slot.
void TobiiPro_Task::fill_aligned_frame(float* out, int64_t nominal_us, int64_t horizon_us)
{
    follow_streams(nominal_us, horizon_us);
    const bool gaze_stale = gaze_wanted && stream_stale(kGaze, nominal_us);
    const bool openness_stale = eye_openness_wanted && stream_stale(kOpenness, nominal_us);
    const bool signal_stale = external_signal_wanted && stream_stale(kSignal, nominal_us);
    if (gaze_stale || openness_stale || signal_stale)
        stale_frames.fetch_add(1, std::memory_order_relaxed);

    float slots[kValueSlots];
    if (gaze_stale) {
        const GazeValues missing{kNaNf, kNaNf, kNaNf, 0.0f, kNaNf, kNaNf, kNaNf, 0.0f};
        std::memcpy(slots + kGazeSlots, &missing, sizeof missing);
    } else {
        std::memcpy(slots + kGazeSlots, &gaze_follower.value, sizeof(GazeValues));
    }
    slots[kOpennessSlots] = openness_stale ? kNaNf : openness_follower.value.left;
    slots[kOpennessSlots + 1] = openness_stale ? kNaNf : openness_follower.value.right;
    slots[kSignalSlot] = signal_stale ? kNaNf : external_signal_value(signal_follower.value.value);
    slots[kGazeAgeSlot] = gaze_follower.valid
                              ? static_cast<float>(static_cast<double>(nominal_us - gaze_follower.stamp) / 1000.0)
                              : kNaNf;
    slots[kZeroSlot] = 0.0f;

    const size_t channels =
        std::min({channel_slots.size(), offsets.size(), scales.size(), buffer->frame_size});
    for (size_t i = 0; i < channels; ++i)
        out[i] = (slots[channel_slots[i]] - offsets[i]) * scales[i];
}

// Unaligned frames: the gaze age channels, from the newest gaze packet to the
// moment `at_us` (system clock) the grab stores the frame; NaN when that
// moment is unknown (`known` false).
void TobiiPro_Task::fill_gaze_ages(float* out, int64_t at_us, bool known) const
{
    for (size_t i : age_channels) {
        if (i >= offsets.size() || i >= scales.size())
            continue;
        const float age = known && latest_gaze_valid
                              ? static_cast<float>(static_cast<double>(at_us - latest_gaze_stamp) / 1000.0)
                              : kNaNf;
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
    const auto count = [](const std::atomic<uint64_t>& n) {
        return Property(static_cast<double>(n.load(std::memory_order_relaxed)));
    };
    if (name == "DroppedPackets") {
        value = count(dropped_packets);
    } else if (name == "StaleFrames") {
        value = count(stale_frames);
    } else if (name == "LatePackets") {
        value = count(late_packets);
    } else if (name == "RejectedPackets") {
        value = count(rejected_packets);
    } else if (name == "ClockDrift") {
        value = Property(clock_drift_ppm.load(std::memory_order_relaxed));
    } else if (name == "ClockUncertainty") {
        value = Property(clock_uncertainty_us.load(std::memory_order_relaxed));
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

// The external signal's events since the last call (the first call of a run
// starts with the line's value at the start), as n rows of (time stamp,
// value, change type) in column order. Overflow of the event ring counts as
// dropped packets, whenever it is found, running or not.
Property TobiiPro_Task::external_signal_events()
{
    std::vector<double> stamps;
    std::vector<double> values;
    std::vector<double> types;
    const auto add = [&](const PacketRing<SignalChange>::Entry& e) {
        stamps.push_back(static_cast<double>(e.time_stamp));
        values.push_back(static_cast<double>(e.payload.value));
        types.push_back(static_cast<double>(e.payload.change_type));
    };
    if (events_initial_pending) {
        add(events_current);
        events_initial_pending = false;
    }
    PacketRing<SignalChange>::Entry entry;
    while (signal_events.oldest(entry)) {
        add(entry);
        events_current = entry;
        events_current_valid = true;
        signal_events.pop();
    }
    const uint64_t lost = signal_events.take_lost();
    if (lost > 0)
        dropped_packets.fetch_add(lost, std::memory_order_relaxed);
    const size_t n = stamps.size();
    stamps.insert(stamps.end(), values.begin(), values.end());
    stamps.insert(stamps.end(), types.begin(), types.end());
    return Property(CStringEx(), stamps, n, 3);
}
