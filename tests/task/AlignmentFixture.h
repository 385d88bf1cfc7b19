// Shared fixture of the tests of aligned frames ("TimeAlignment" 'On'): the
// host clock, the software timer and the SDK's system clock driven by hand,
// packets delivered with chosen time stamps.
#pragma once

#include "TaskFixture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

inline constexpr int64_t kSystemBase = 5000000000;  // the SDK clock (us) when a test begins
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lets a test see the size of the gaze ring.
class AlignProbe : public ProbeTask {
public:
    using ProbeTask::ProbeTask;
    size_t gaze_ring_capacity() const { return gaze_ring.capacity(); }
};

inline bool same(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    return true;
}

class AlignmentTest : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        host_origin = quillbase::test::manual_clock_now();
        tobii_sim::set_manual_system_time(true, kSystemBase);
    }

public:  // for the test cases' own helpers too
    // The SDK clock follows the host clock, 1 ms = 1000 us (1000 + drift_ppm
    // / 1000 us when the test makes it drift).
    int64_t now_us() const { return sdk_us_at(static_cast<double>(host_ms())); }
    // The SDK time of a host instant, in ms since the test began.
    int64_t sdk_us_at(double host_ms_since_origin) const
    {
        return kSystemBase + std::llround(host_ms_since_origin * 1000.0 * (1.0 + drift_ppm * 1e-6));
    }
    uint64_t host_ms() const { return quillbase::test::manual_clock_now() - host_origin; }
    void advance(uint64_t ms)
    {
        quillbase::test::advance_clock(ms);
        tobii_sim::set_manual_system_time(true, now_us());
    }
    void tick_ms(uint64_t ms)
    {
        advance(ms);
        quillbase::test::fire_software_timer();
    }

    // A task at 1000 samples per second with the tracker at 250 Hz (stale
    // after 5 x 4 ms), alignment on with the given allowance.
    std::unique_ptr<AlignProbe> aligned_task(const std::vector<SourceRow>& rows, double delay_ms = 10.0,
                                             const char* mode = "On")
    {
        auto task = std::make_unique<AlignProbe>(tracker, 1);
        task->set("GazeOutputFrequency", Property(250.0));
        task->set("TimeAlignment", Property(mode));
        task->set("AlignmentDelay", Property(delay_ms));
        task->set("Source", source(rows));
        return task;
    }

    // A gaze packet stamped `stamp` whose channel fields carry `value`.
    static void send_gaze(int64_t stamp, float value)
    {
        TobiiResearchGazeData p = gaze_packet(value);
        p.system_time_stamp = stamp;
        tobii_sim::deliver_gaze(0, p);
    }
    static void send_signal(int64_t stamp, uint32_t value)
    {
        TobiiResearchExternalSignalData p = signal_packet(value);
        p.system_time_stamp = stamp;
        tobii_sim::deliver_external_signal(0, p);
    }

    static double number(TobiiPro_Task& task, const char* name) { return task.get(name, false).number(); }

    uint64_t host_origin = 0;
    double drift_ppm = 0.0;  // how much faster the SDK clock runs than the host's
};
