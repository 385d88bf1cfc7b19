// Shared fixture of the task tests: one simulated tracker whose packets the
// test delivers by hand, the host clock and the software timer driven by hand,
// and a task subclass that lets a test look at the grab's bookkeeping.
#pragma once

#include "TobiiPro_Task.h"
#include "framework/daq_error.h"
#include "quillbase/QuillbaseTestHooks.h"
#include "tobii_research_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Exposes what the tests check beyond the public operations.
class ProbeTask : public TobiiPro_Task {
public:
    using TobiiPro_Task::TobiiPro_Task;
    using TobiiPro_Task::grabSample;

    size_t ticks_now()
    {
        std::lock_guard<platform::Lock> guard(lock);
        return ticks;
    }
    size_t phase_now()
    {
        std::lock_guard<platform::Lock> guard(lock);
        return phase;
    }
    size_t period_now()
    {
        std::lock_guard<platform::Lock> guard(lock);
        return period;
    }
    AIBlob<float, std::vector>* sample_buffer() { return buffer.get(); }

    // stop's pauses while it waits for the last packets: the test's step when
    // one is set (it moves the clocks and delivers packets), else the task's.
    std::function<void()> on_pause;
    void pause_for_packets() override
    {
        if (on_pause)
            on_pause();
        else
            TobiiPro_Task::pause_for_packets();
    }
    // Holds the task lock until the returned guard goes.
    std::unique_lock<platform::Lock> hold_lock() { return std::unique_lock<platform::Lock>(lock); }
    // True when no thread holds the task lock.
    bool task_lock_free()
    {
        if (!lock.try_lock())
            return false;
        lock.unlock();
        return true;
    }
};

// Numeric value of n numbers as one row.
inline Property numbers(const std::vector<double>& values)
{
    return Property(CStringEx(), values, 1, values.size());
}

// "Source" rows: ids, offsets and scales, one row per channel.
struct SourceRow {
    double id;
    double offset;
    double scale;
};

inline Property source(const std::vector<SourceRow>& rows)
{
    std::vector<double> v;
    for (const SourceRow& r : rows)
        v.push_back(r.id);
    for (const SourceRow& r : rows)
        v.push_back(r.offset);
    for (const SourceRow& r : rows)
        v.push_back(r.scale);
    return Property(CStringEx(), v, rows.size(), 3);
}

// A gaze packet whose every channel field carries the value v (validity codes
// come from `validity`).
inline TobiiResearchGazeData gaze_packet(float v, TobiiResearchValidity validity = TOBII_RESEARCH_VALIDITY_VALID)
{
    TobiiResearchGazeData p{};
    for (TobiiResearchEyeData* eye : {&p.left_eye, &p.right_eye}) {
        eye->gaze_point.position_on_display_area.x = v;
        eye->gaze_point.position_on_display_area.y = v;
        eye->gaze_point.validity = validity;
        eye->pupil_data.diameter = v;
        eye->pupil_data.validity = validity;
    }
    return p;
}

inline TobiiResearchEyeOpennessData openness_packet(float left, float right)
{
    TobiiResearchEyeOpennessData p{};
    p.left_eye_openness_value = left;
    p.right_eye_openness_value = right;
    p.left_eye_validity = TOBII_RESEARCH_VALIDITY_VALID;
    p.right_eye_validity = TOBII_RESEARCH_VALIDITY_VALID;
    return p;
}

inline TobiiResearchExternalSignalData signal_packet(uint32_t value)
{
    TobiiResearchExternalSignalData p{};
    p.value = value;
    return p;
}

// The message of a daq_error thrown by f; fails the test when nothing is thrown.
template <typename F>
std::string error_of(F&& f)
{
    try {
        f();
    } catch (const daq_error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not a daq_error: ") + e.what();
    }
    ADD_FAILURE() << "no exception thrown";
    return std::string();
}

// Runs f on another thread while this one holds the task lock. True when f
// finished while the lock was still held; false when it waited for the lock.
// The generous bound only turns such a wait into a failure instead of a hang:
// f is then let go by releasing the lock.
inline bool completes_while_locked(ProbeTask& task, const std::function<void()>& f)
{
    std::unique_lock<platform::Lock> held = task.hold_lock();
    std::future<void> done = std::async(std::launch::async, f);
    const bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held.unlock();
    done.get();
    return finished;
}

// One simulated tracker whose packets the test delivers, and its record as
// discovery would have filled it.
class DeviceTest : public ::testing::Test {
protected:
    static constexpr int64_t kAllStreams = TOBII_RESEARCH_CAPABILITIES_HAS_GAZE_DATA |
                                           TOBII_RESEARCH_CAPABILITIES_HAS_EYE_OPENNESS_DATA |
                                           TOBII_RESEARCH_CAPABILITIES_HAS_EXTERNAL_SIGNAL;

    void SetUp() override { configure_device(kAllStreams); }

    void TearDown() override
    {
        tobii_sim::reset();
        tobii_sim::set_automatic_streams(true);
    }

    void configure_device(int64_t capabilities)
    {
        tobii_sim::SimConfig config = tobii_sim::default_config();
        config.trackers[0].capabilities = capabilities;
        tobii_sim::configure(config);
        tobii_sim::set_automatic_streams(false);
        device = config.trackers[0];
        tracker = TobiiPro_Tracker();
        tracker.device_name = device.device_name;
        tracker.board_id = "0";
        tracker.address = device.address;
        tracker.serial_number = device.serial_number;
        tracker.model = device.model;
        tracker.firmware_version = device.firmware_version;
        tracker.runtime_version = device.runtime_version;
        tracker.capabilities = capabilities;
    }

    std::unique_ptr<ProbeTask> make_task() { return std::make_unique<ProbeTask>(tracker, 1); }

    // A started task with the given channels at the given sample rate.
    std::unique_ptr<ProbeTask> running_task(const std::vector<SourceRow>& rows, double rate = 1000.0)
    {
        auto task = make_task();
        task->set("SampleRate", Property(rate));
        task->set("Source", source(rows));
        task->start();
        return task;
    }

    // Every unread value of the task, read with getdata.
    static std::vector<double> read_all(TobiiPro_Task& task)
    {
        const size_t n = task.getdata(nullptr, 0, SIZE_MAX, nullptr, nullptr);
        std::vector<double> out(n);
        if (n > 0) {
            EXPECT_EQ(task.getdata(out.data(), n, SIZE_MAX, nullptr, nullptr), n);
        }
        return out;
    }

    tobii_sim::TrackerConfig device;
    TobiiPro_Tracker tracker;
};

// The same, with the host clock and the software timer driven by hand.
class TaskTest : public DeviceTest {
protected:
    // Moves the host clock and lets the software timer grab once.
    static void tick(uint64_t ms)
    {
        quillbase::test::advance_clock(ms);
        quillbase::test::fire_software_timer();
    }

    quillbase::test::ManualTime time;
};
