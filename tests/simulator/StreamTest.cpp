// The automatic streams: packets on the SDK's own thread at about the
// configured rate, on absolute deadlines, with frequency changes taking effect
// at once. Threaded by nature: counts over a short time with wide tolerances.
#include "SimTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace sim_test {
namespace {

using Streams = SimTest;
using std::chrono::milliseconds;

// What the stream delivered, kept for inspection after unsubscribing.
struct Recorder {
    // Guards the three packet vectors. The two atomics are kept apart from it so that tests can
    // poll them without taking the lock.
    std::mutex mutex;
    std::vector<TobiiResearchGazeData> gaze;
    std::vector<TobiiResearchEyeOpennessData> openness;
    std::vector<TobiiResearchExternalSignalData> signal;
    std::atomic<int> gaze_count{0};
    std::atomic<bool> on_test_thread{false};
    // Set when the Recorder is built, which happens on the test thread, so keep() can tell whether
    // a callback ever ran on that thread.
    std::thread::id test_thread = std::this_thread::get_id();

    template <class T>
    void keep(std::vector<T>& into, const T& packet)
    {
        if (std::this_thread::get_id() == test_thread)
            on_test_thread = true;
        std::lock_guard<std::mutex> lock(mutex);
        into.push_back(packet);
    }
};

// The count is raised after the packet has been stored. So once a poll sees gaze_count above zero,
// the first packet is already in the vector.
void record_gaze(TobiiResearchGazeData* p, void* r)
{
    static_cast<Recorder*>(r)->keep(static_cast<Recorder*>(r)->gaze, *p);
    ++static_cast<Recorder*>(r)->gaze_count;
}
void record_openness(TobiiResearchEyeOpennessData* p, void* r)
{
    static_cast<Recorder*>(r)->keep(static_cast<Recorder*>(r)->openness, *p);
}
void record_signal(TobiiResearchExternalSignalData* p, void* r)
{
    static_cast<Recorder*>(r)->keep(static_cast<Recorder*>(r)->signal, *p);
}

// A one-tracker world whose tracker starts at the given rate, so the stream runs at hz from its
// first packet.
tobii_sim::SimConfig at(float hz)
{
    tobii_sim::SimConfig config = world_of(1);
    config.trackers[0].gaze_output_frequency = hz;
    return config;
}

// These ASSERTs only return from this helper. A failed subscribe does not stop the calling test,
// but it is still reported.
void subscribe_all(TobiiResearchEyeTracker* h, Recorder& r)
{
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(h, record_gaze, &r), kOk);
    ASSERT_EQ(tobii_research_subscribe_to_eye_openness(h, record_openness, &r), kOk);
    ASSERT_EQ(tobii_research_subscribe_to_external_signal_data(h, record_signal, &r), kOk);
}

// EXPECT rather than ASSERT, so all three unsubscribes are tried even if one fails, and TearDown
// does not find a subscription left behind.
void unsubscribe_all(TobiiResearchEyeTracker* h)
{
    EXPECT_EQ(tobii_research_unsubscribe_from_gaze_data(h, record_gaze), kOk);
    EXPECT_EQ(tobii_research_unsubscribe_from_eye_openness(h, record_openness), kOk);
    EXPECT_EQ(tobii_research_unsubscribe_from_external_signal_data(h, record_signal), kOk);
}

// Gaze packets counted over `window` after the stream has started.
int count_over(Recorder& r, milliseconds window)
{
    // Waits for the first packet, so the counting window leaves out the stream's start-up delay.
    EXPECT_TRUE(eventually([&] { return r.gaze_count > 0; }));
    const int start = r.gaze_count;
    std::this_thread::sleep_for(window);
    return r.gaze_count - start;
}

// Median gap between consecutive system time stamps. The median ignores the few large gaps caused
// by scheduling. For stamps 0, 833, 1667 and 2500 the gaps are 833, 834 and 833, so the median is
// 833. With fewer than two packets it returns 0.
int64_t median_step(const std::vector<TobiiResearchGazeData>& packets)
{
    std::vector<int64_t> steps;
    for (size_t i = 1; i < packets.size(); ++i)
        steps.push_back(packets[i].system_time_stamp - packets[i - 1].system_time_stamp);
    if (steps.empty())
        return 0;
    // nth_element only partly orders the gaps; that is enough to put the middle one at index
    // size/2.
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return steps[steps.size() / 2];
}

TEST_F(Streams, PacketsArriveOnAnSdkThreadAtAboutTheConfiguredRate)
{
    for (float hz : {120.0f, 1200.0f}) {
        SCOPED_TRACE(std::to_string(hz) + " Hz");
        // The second argument turns the automatic streams on; the fixture's default leaves them
        // off.
        use(at(hz), true);
        TobiiResearchEyeTracker* h = open(at(hz), 0);
        Recorder r;
        subscribe_all(h, r);
        const int counted = count_over(r, milliseconds(1500));
        unsubscribe_all(h);
        // The rate itself is checked on the packets' time stamps below: a
        // count over wall time falls short whenever this shared machine
        // starves the stream thread past the simulator's catch-up limit. The
        // count only shows that the stream ran and never bursts past its rate.
        const double expected = 1.5 * hz;
        EXPECT_GT(counted, 0);
        // Only an upper bound on the count. At 1200 Hz over 1.5 s, expected is 1800 and the limit
        // is 2520, which catches bursts. Slow delivery is judged on the time stamps instead.
        EXPECT_LT(counted, 1.4 * expected);
        // Packets must come from the SDK's own thread, never from the test thread that subscribed.
        EXPECT_FALSE(r.on_test_thread.load());

        // Time stamps come from absolute deadlines: one period apart, in µs.
        std::lock_guard<std::mutex> lock(r.mutex);
        // One period in microseconds, within 2 µs. At 120 Hz that is 8333.3 µs, and at 1200 Hz it
        // is 833.3 µs.
        EXPECT_NEAR(static_cast<double>(median_step(r.gaze)), 1.0e6 / hz, 2.0);
        // Gaze and eye openness of one instant carry the same time stamps.
        const size_t n = std::min(r.gaze.size(), r.openness.size());
        ASSERT_GT(n, 10u);
        // Checks about ten evenly spaced pairs. n > 10 makes the step n/10 at least 1.
        for (size_t i = 0; i < n; i += n / 10) {
            EXPECT_EQ(r.gaze[i].system_time_stamp, r.openness[i].system_time_stamp);
            EXPECT_EQ(r.gaze[i].device_time_stamp, r.openness[i].device_time_stamp);
        }
    }
}

TEST_F(Streams, TimeStamps_AreMicrosecondsOfTheSystemClockAndOfTheDevicesOwnClock)
{
    use(at(600.0f), true);
    TobiiResearchEyeTracker* h = open(at(600.0f), 0);
    Recorder r;
    int64_t before = 0, after = 0;
    // before and after bracket the whole subscription, so every packet's system stamp must fall
    // between them.
    tobii_research_get_system_time_stamp(&before);
    subscribe_all(h, r);
    ASSERT_TRUE(eventually([&] { return r.gaze_count > 300; }));
    unsubscribe_all(h);
    tobii_research_get_system_time_stamp(&after);

    std::lock_guard<std::mutex> lock(r.mutex);
    const TobiiResearchGazeData& first = r.gaze.front();
    const TobiiResearchGazeData& last = r.gaze.back();
    EXPECT_GE(first.system_time_stamp, before);
    EXPECT_LE(last.system_time_stamp, after);
    EXPECT_NE(first.device_time_stamp, first.system_time_stamp) << "the device has its own clock";
    const double system_span = static_cast<double>(last.system_time_stamp - first.system_time_stamp);
    const double device_span = static_cast<double>(last.device_time_stamp - first.device_time_stamp);
    // Both clocks must run at the same speed to within 0.1%, even though they differ in value.
    EXPECT_NEAR(device_span / system_span, 1.0, 1.0e-3);
    // Device stamps must rise strictly, with no repeats or steps back.
    for (size_t i = 1; i < r.gaze.size(); ++i)
        ASSERT_GT(r.gaze[i].device_time_stamp, r.gaze[i - 1].device_time_stamp) << "packet " << i;
}

TEST_F(Streams, FrequencyChange_TakesEffectOnTheRunningStream)
{
    use(at(60.0f), true);
    TobiiResearchEyeTracker* h = open(at(60.0f), 0);
    Recorder r;
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(h, record_gaze, &r), kOk);
    const int slow = count_over(r, milliseconds(1000));
    ASSERT_EQ(tobii_research_set_gaze_output_frequency(h, 600.0f), kOk);
    // Lets the new rate settle before the second window starts.
    std::this_thread::sleep_for(milliseconds(50));
    const int fast = count_over(r, milliseconds(1000));
    EXPECT_EQ(tobii_research_unsubscribe_from_gaze_data(h, record_gaze), kOk);
    // Over one second each, about 60 packets are expected at 60 Hz and about 600 at 600 Hz. The
    // bounds allow from roughly half to 1.5× at the slow rate, and from 0.6× to 1.4× at the fast
    // rate.
    EXPECT_GT(slow, 30);
    EXPECT_LT(slow, 90);
    EXPECT_GT(fast, 360);
    EXPECT_LT(fast, 840);
}

TEST_F(Streams, ExternalSignal_SendsTheInitialValueFirst_ThenOnlyChanges)
{
    use(at(600.0f), true);
    TobiiResearchEyeTracker* h = open(at(600.0f), 0);
    Recorder r;
    ASSERT_EQ(tobii_research_subscribe_to_external_signal_data(h, record_signal, &r), kOk);
    // The line changes within a few seconds (pulses of a TTL-like code).
    const bool changed = eventually(
        [&] {
            std::lock_guard<std::mutex> lock(r.mutex);
            return r.signal.size() >= 2;
        },
        milliseconds(4000));
    EXPECT_EQ(tobii_research_unsubscribe_from_external_signal_data(h, record_signal), kOk);
    ASSERT_TRUE(changed);
    std::lock_guard<std::mutex> lock(r.mutex);
    // The first packet reports the starting value. Every later one must be a change: a value
    // different from the one before it and small enough for 8 bits.
    EXPECT_EQ(r.signal[0].change_type, TOBII_RESEARCH_EXTERNAL_SIGNAL_INITIAL_VALUE);
    for (size_t i = 1; i < r.signal.size(); ++i) {
        EXPECT_EQ(r.signal[i].change_type, TOBII_RESEARCH_EXTERNAL_SIGNAL_VALUE_CHANGED);
        EXPECT_NE(r.signal[i].value, r.signal[i - 1].value);
        EXPECT_LE(r.signal[i].value, 255u);
    }
}

TEST_F(Streams, Content_IsPlausibleGazeWithinTheDisplayArea)
{
    use(at(1200.0f), true);
    TobiiResearchEyeTracker* h = open(at(1200.0f), 0);
    Recorder r;
    subscribe_all(h, r);
    ASSERT_TRUE(eventually([&] { return r.gaze_count > 600; }));
    unsubscribe_all(h);
    std::lock_guard<std::mutex> lock(r.mutex);
    int valid = 0;
    for (const TobiiResearchGazeData& g : r.gaze) {
        for (const TobiiResearchEyeData* eye : {&g.left_eye, &g.right_eye}) {
            // An eye marked invalid must carry NaN as its x position. A valid eye must lie inside
            // the unit display area, with a pupil diameter of 3 to 5.
            if (eye->gaze_point.validity != TOBII_RESEARCH_VALIDITY_VALID) {
                EXPECT_TRUE(std::isnan(eye->gaze_point.position_on_display_area.x));
                continue;
            }
            ++valid;
            EXPECT_GE(eye->gaze_point.position_on_display_area.x, 0.0f);
            EXPECT_LE(eye->gaze_point.position_on_display_area.x, 1.0f);
            EXPECT_GE(eye->gaze_point.position_on_display_area.y, 0.0f);
            EXPECT_LE(eye->gaze_point.position_on_display_area.y, 1.0f);
            EXPECT_GE(eye->pupil_data.diameter, 3.0f);
            EXPECT_LE(eye->pupil_data.diameter, 5.0f);
        }
    }
    // At least one valid eye is required, so the range checks cannot pass only because every
    // sample was invalid.
    EXPECT_GT(valid, 0);
    for (const TobiiResearchEyeOpennessData& o : r.openness) {
        EXPECT_GE(o.left_eye_openness_value, 0.0f);
        // Only the left eye's openness is checked, against a range of 0 to 15.
        EXPECT_LE(o.left_eye_openness_value, 15.0f);
    }
}

TEST_F(Streams, AutomaticStreamsOff_StopsTheThreadsPackets_AndOnResumesThem)
{
    use(at(600.0f), true);
    TobiiResearchEyeTracker* h = open(at(600.0f), 0);
    Recorder r;
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(h, record_gaze, &r), kOk);
    ASSERT_TRUE(eventually([&] { return r.gaze_count > 10; }));
    tobii_sim::set_automatic_streams(false);
    const int stopped_at = r.gaze_count;
    std::this_thread::sleep_for(milliseconds(100));
    // One packet may already be on its way to the callback when the switch is made; beyond that,
    // the count must stay still for 100 ms.
    EXPECT_LE(r.gaze_count - stopped_at, 1) << "at most the packet already on its way";
    tobii_sim::set_automatic_streams(true);
    // Turning the streams back on must resume delivery to the same subscription without
    // subscribing again.
    EXPECT_TRUE(eventually([&] { return r.gaze_count > stopped_at + 10; }));
    EXPECT_EQ(tobii_research_unsubscribe_from_gaze_data(h, record_gaze), kOk);
}

// A test program that forgets to unsubscribe must still exit cleanly: the
// stream threads are ended before the program's statics go away.
TEST(StreamsAtExit, ProcessWithStreamsStillRunning_ExitsCleanly)
{
    // The threadsafe style runs the death test in a freshly started copy of the test program,
    // which is needed because this process already has stream threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child subscribes two streams, never unsubscribes, waits for 50 packets and calls
    // std::exit. Exit code 0 is the only expectation, with no match on stderr. The Recorder is
    // static so it stays alive while the program exits.
    EXPECT_EXIT(
        {
            tobii_sim::configure(at(1200.0f));
            tobii_sim::set_automatic_streams(true);
            static Recorder recorder;
            TobiiResearchEyeTracker* h = nullptr;
            tobii_research_get_eyetracker(tobii_sim::default_tracker(0).address.c_str(), &h);
            tobii_research_subscribe_to_gaze_data(h, record_gaze, &recorder);
            tobii_research_subscribe_to_eye_openness(h, record_openness, &recorder);
            while (recorder.gaze_count < 50)
                std::this_thread::yield();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sim_test
