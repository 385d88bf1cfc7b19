// ClockMapping: from the host's clock of a run (microseconds since its start)
// to the SDK's system clock, kept true while the two clocks drift apart.
//
// The task pairs the clocks at the start and again every so often during the
// run (a pairing: an SDK time stamp read between two host readings). The
// mapping is a chain of straight segments, one from each pairing's host time
// on, each starting where the previous one ends at that time: the SDK time of
// a host instant never jumps, and it grows with the host time, so frames
// stored in host order get SDK times in the same order. A new segment's
// slope is the measured rate of the SDK clock against the host clock (the
// drift, over the pairings of the last minute or so), plus what closes the
// gap between the chain and the new pairing by the time the next pairing is
// due. A gap larger than a few milliseconds (a clock that was stepped, a host
// that slept) is closed at once instead.
//
// Pairings come often at first (after 25 ms, then twice the interval each
// time up to one second), so that an unknown drift is measured before it has
// moved the frames by more than a few microseconds.
//
// Not thread-safe: the task keeps it under its lock.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

// One reading of the SDK clock between two host readings (microseconds).
struct ClockPairing {
    int64_t host_us = 0;  // middle of the host readings
    int64_t sdk_us = 0;
    int64_t span_us = 0;  // from the first host reading to the second
};

class ClockMapping {
public:
    static constexpr int64_t kFirstIntervalUs = 25000;
    static constexpr int64_t kLongestIntervalUs = 1000000;
    // Pairings further apart than this do not take part in the drift.
    static constexpr int64_t kDriftWindowUs = 60000000;
    // A gap beyond this is closed at once rather than over an interval.
    static constexpr double kLargestSlewUs = 5000.0;
    // The most the slope may differ from the drift while closing a gap.
    static constexpr double kLargestSlewRate = 0.01;

    // Starts the chain at the first pairing of a run, with no drift known.
    void begin(const ClockPairing& first)
    {
        segment_count = 0;
        history_count = 0;
        rate = 1.0;
        interval_us = kFirstIntervalUs;
        push_segment(Segment{first.host_us, static_cast<double>(first.sdk_us), 1.0});
        remember(first);
        uncertainty = half_width(first);
        due_us = first.host_us + interval_us;
    }

    bool paired() const { return segment_count > 0; }

    // A later pairing: measures the drift and bends the chain towards it.
    void update(const ClockPairing& p)
    {
        if (!paired()) {
            begin(p);
            return;
        }
        const ClockPairing& base = drift_base(p.host_us);
        if (p.host_us - base.host_us > 0)
            rate = static_cast<double>(p.sdk_us - base.sdk_us) / static_cast<double>(p.host_us - base.host_us);
        remember(p);
        uncertainty = half_width(p);
        interval_us = std::min(interval_us * 2, kLongestIntervalUs);

        const double on_chain = sdk_exact(p.host_us);
        const double gap = static_cast<double>(p.sdk_us) - on_chain;
        if (std::fabs(gap) > kLargestSlewUs) {
            push_segment(Segment{p.host_us, static_cast<double>(p.sdk_us), rate});
        } else {
            double slew = gap / static_cast<double>(interval_us);
            slew = std::max(-kLargestSlewRate, std::min(kLargestSlewRate, slew));
            push_segment(Segment{p.host_us, on_chain, rate + slew});
        }
        due_us = p.host_us + interval_us;
    }

    // A pairing that could not be made: the chain goes on as it is, and the
    // next attempt comes after the usual interval.
    void missed(int64_t host_us) { due_us = host_us + interval_us; }

    // Host time (us) from which the next pairing is due.
    int64_t next_pairing_us() const { return due_us; }

    // The SDK time of a host instant (us); before begin, the host time itself.
    // Rounded by hand: llround is a library call, and this runs per frame.
    int64_t sdk_at(int64_t host_us) const
    {
        const double exact = sdk_exact(host_us);
        return exact >= 0.0 ? static_cast<int64_t>(exact + 0.5) : -static_cast<int64_t>(0.5 - exact);
    }

    double drift_ppm() const { return (rate - 1.0) * 1.0e6; }
    double uncertainty_us() const { return uncertainty; }

private:
    struct Segment {
        int64_t host_us;  // where it starts
        double sdk_us;    // the SDK time there
        double rate;      // SDK us per host us
    };
    static constexpr size_t kSegments = 8;

    // Half the span in which the SDK reading was taken; the host readings are
    // whole microseconds, so the span is one longer than they say.
    static double half_width(const ClockPairing& p) { return static_cast<double>(p.span_us + 1) / 2.0; }
    static constexpr size_t kHistory = 64;

    // The newest segment that starts at or before host_us (frames come in
    // host order and lag the pairings by little, so the search is short);
    // before the oldest kept, the oldest.
    double sdk_exact(int64_t host_us) const
    {
        if (segment_count == 0)
            return static_cast<double>(host_us);
        size_t n = segment_count;
        size_t i = (segment_next + kSegments - 1) % kSegments;
        while (n > 1 && segments[i].host_us > host_us) {
            i = (i + kSegments - 1) % kSegments;
            --n;
        }
        const Segment& s = segments[i];
        return s.sdk_us + static_cast<double>(host_us - s.host_us) * s.rate;
    }

    void push_segment(const Segment& s)
    {
        segments[segment_next] = s;
        segment_next = (segment_next + 1) % kSegments;
        segment_count = std::min(segment_count + 1, kSegments);
    }

    void remember(const ClockPairing& p)
    {
        history[history_next] = p;
        history_next = (history_next + 1) % kHistory;
        history_count = std::min(history_count + 1, kHistory);
    }

    // The oldest kept pairing within the drift window before host_us.
    const ClockPairing& drift_base(int64_t host_us) const
    {
        const size_t oldest = (history_next + kHistory - history_count) % kHistory;
        for (size_t n = 0; n + 1 < history_count; ++n) {
            const ClockPairing& p = history[(oldest + n) % kHistory];
            if (host_us - p.host_us <= kDriftWindowUs)
                return p;
        }
        return history[(history_next + kHistory - 1) % kHistory];
    }

    std::array<Segment, kSegments> segments{};
    size_t segment_next = 0;
    size_t segment_count = 0;
    std::array<ClockPairing, kHistory> history{};
    size_t history_next = 0;
    size_t history_count = 0;
    double rate = 1.0;
    double uncertainty = 0.0;
    int64_t interval_us = kFirstIntervalUs;
    int64_t due_us = 0;
};
