// Subscriptions: who gets which packet, double subscriptions, per-handle
// unsubscribing, callbacks that call back into the SDK, and the promise that
// no callback runs once an unsubscribe has returned.
#include "SimTestSupport.h"

#include <atomic>
#include <functional>
#include <thread>

namespace sim_test {
namespace {

using tobii_sim::Stream;

// What one subscriber (a "task") saw.
struct Sink {
    // Atomic because the callbacks may run on a stream thread or a storm thread. last_time_stamp
    // lets a test check that the packet's content got through.
    std::atomic<int> gaze{0};
    std::atomic<int> openness{0};
    std::atomic<int> signal{0};
    std::atomic<int64_t> last_time_stamp{0};
};

void on_gaze(TobiiResearchGazeData* p, void* user_data)
{
    auto* sink = static_cast<Sink*>(user_data);
    sink->last_time_stamp = p->device_time_stamp;
    ++sink->gaze;
}
void on_openness(TobiiResearchEyeOpennessData* p, void* user_data)
{
    auto* sink = static_cast<Sink*>(user_data);
    sink->last_time_stamp = p->device_time_stamp;
    ++sink->openness;
}
void on_signal(TobiiResearchExternalSignalData* p, void* user_data)
{
    auto* sink = static_cast<Sink*>(user_data);
    sink->last_time_stamp = p->device_time_stamp;
    ++sink->signal;
}

// One stream, driven the same way for each of the three.
struct StreamOps {
    std::string name;
    Stream stream;
    std::function<TobiiResearchStatus(TobiiResearchEyeTracker*, Sink*)> subscribe;
    std::function<TobiiResearchStatus(TobiiResearchEyeTracker*)> unsubscribe;
    // Returns how many subscribers the packet reached, as the tests compare it with the
    // subscription count.
    std::function<size_t(int64_t)> deliver;  // a packet with that device time stamp
    std::function<int(const Sink&)> count;
};

// Each deliver lambda sends a zero-filled packet carrying only the given device time stamp to
// tracker 0.
std::vector<StreamOps> all_streams()
{
    return {
        {"gaze", Stream::Gaze,
         [](TobiiResearchEyeTracker* h, Sink* s) { return tobii_research_subscribe_to_gaze_data(h, on_gaze, s); },
         [](TobiiResearchEyeTracker* h) { return tobii_research_unsubscribe_from_gaze_data(h, on_gaze); },
         [](int64_t ts) {
             TobiiResearchGazeData p{};
             p.device_time_stamp = ts;
             return tobii_sim::deliver_gaze(0, p);
         },
         [](const Sink& s) { return s.gaze.load(); }},
        {"eye openness", Stream::EyeOpenness,
         [](TobiiResearchEyeTracker* h, Sink* s) { return tobii_research_subscribe_to_eye_openness(h, on_openness, s); },
         [](TobiiResearchEyeTracker* h) { return tobii_research_unsubscribe_from_eye_openness(h, on_openness); },
         [](int64_t ts) {
             TobiiResearchEyeOpennessData p{};
             p.device_time_stamp = ts;
             return tobii_sim::deliver_eye_openness(0, p);
         },
         [](const Sink& s) { return s.openness.load(); }},
        {"external signal", Stream::ExternalSignal,
         [](TobiiResearchEyeTracker* h, Sink* s) {
             return tobii_research_subscribe_to_external_signal_data(h, on_signal, s);
         },
         [](TobiiResearchEyeTracker* h) { return tobii_research_unsubscribe_from_external_signal_data(h, on_signal); },
         [](int64_t ts) {
             TobiiResearchExternalSignalData p{};
             p.device_time_stamp = ts;
             return tobii_sim::deliver_external_signal(0, p);
         },
         [](const Sink& s) { return s.signal.load(); }},
    };
}

using Subscriptions = SimTest;

TEST_F(Subscriptions, Deliver_ReachesEverySubscriberOnce_WithItsOwnUserDataAndThePacket)
{
    TobiiResearchEyeTracker* task1 = open_default();
    TobiiResearchEyeTracker* task2 = open_default();
    for (const StreamOps& s : all_streams()) {
        SCOPED_TRACE(s.name);
        Sink a, b, c;
        ASSERT_EQ(s.subscribe(task1, &a), kOk);
        ASSERT_EQ(s.subscribe(task2, &b), kOk);
        // Two subscriptions on task1 with the same callback must both stand, because a
        // subscription is told apart by callback and user data together.
        ASSERT_EQ(s.subscribe(task1, &c), kOk);  // same callback, other user data: its own subscription
        EXPECT_EQ(tobii_sim::subscriptions(0, s.stream), 3u);
        // One delivery reaches all three subscriptions, so each sink counts exactly 1 and records
        // 4242.
        EXPECT_EQ(s.deliver(4242), 3u);
        for (const Sink* sink : {&a, &b, &c}) {
            EXPECT_EQ(s.count(*sink), 1);
            EXPECT_EQ(sink->last_time_stamp.load(), 4242);
        }
        EXPECT_EQ(s.unsubscribe(task1), kOk);
        EXPECT_EQ(s.unsubscribe(task2), kOk);
        EXPECT_EQ(s.deliver(1), 0u);
    }
}

TEST_F(Subscriptions, SameCallbackAndUserDataTwice_IsRefusedThroughAnyHandle)
{
    TobiiResearchEyeTracker* h = open_default();
    TobiiResearchEyeTracker* other = open_default();
    for (const StreamOps& s : all_streams()) {
        SCOPED_TRACE(s.name);
        Sink sink;
        ASSERT_EQ(s.subscribe(h, &sink), kOk);
        // The duplicate is refused both through the same handle and through another handle to the
        // same tracker. The count stays at 1.
        EXPECT_EQ(s.subscribe(h, &sink), TOBII_RESEARCH_STATUS_SE_ALREADY_SUBSCRIBED);
        EXPECT_EQ(s.subscribe(other, &sink), TOBII_RESEARCH_STATUS_SE_ALREADY_SUBSCRIBED);
        EXPECT_EQ(tobii_sim::subscriptions(0, s.stream), 1u);
        EXPECT_EQ(s.deliver(1), 1u);
        EXPECT_EQ(s.count(sink), 1) << "a refused subscription must not double the packets";
        EXPECT_EQ(s.unsubscribe(h), kOk);
    }
}

// Two tasks on one tracker subscribe the same static callback, each with its
// own handle and user data: one task detaching must not cut the other off.
TEST_F(Subscriptions, Unsubscribe_RemovesOnlyThatHandlesSubscriptionsOfThatStream)
{
    TobiiResearchEyeTracker* task1 = open_default();
    TobiiResearchEyeTracker* task2 = open_default();
    const std::vector<StreamOps> streams = all_streams();
    Sink first, second;
    for (const StreamOps& s : streams) {
        ASSERT_EQ(s.subscribe(task1, &first), kOk);
        ASSERT_EQ(s.subscribe(task2, &second), kOk);
    }
    // Three streams times two handles gives six subscriptions.
    ASSERT_EQ(tobii_sim::total_subscriptions(), 6u);

    EXPECT_EQ(streams[0].unsubscribe(task1), kOk);
    // Unsubscribing a second time reports NOT_SUBSCRIBED and is not treated as success.
    EXPECT_EQ(streams[0].unsubscribe(task1), TOBII_RESEARCH_STATUS_SE_NOT_SUBSCRIBED);
    for (const StreamOps& s : streams)
        s.deliver(7);
    EXPECT_EQ(first.gaze.load(), 0);
    EXPECT_EQ(first.openness.load(), 1);
    EXPECT_EQ(first.signal.load(), 1);
    EXPECT_EQ(second.gaze.load(), 1);
    EXPECT_EQ(second.openness.load(), 1);
    EXPECT_EQ(second.signal.load(), 1);
    EXPECT_EQ(tobii_sim::subscriptions(0, Stream::Gaze), 1u);

    for (const StreamOps& s : streams) {
        EXPECT_EQ(s.unsubscribe(task2), kOk) << s.name;
        // task1's gaze subscription is already gone; unsubscribing it again would report
        // NOT_SUBSCRIBED.
        if (s.stream != Stream::Gaze) {
            EXPECT_EQ(s.unsubscribe(task1), kOk) << s.name;
        }
    }
}

TEST_F(Subscriptions, Unsubscribe_RemovesEveryUserDataOfTheCallbackOnThatHandle)
{
    TobiiResearchEyeTracker* h = open_default();
    Sink a, b;
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(h, on_gaze, &a), kOk);
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(h, on_gaze, &b), kOk);
    // One unsubscribe call clears both the a and b subscriptions on this handle.
    EXPECT_EQ(tobii_research_unsubscribe_from_gaze_data(h, on_gaze), kOk);
    EXPECT_EQ(tobii_sim::subscriptions(0, Stream::Gaze), 0u);
}

TEST_F(Subscriptions, StreamTheTrackerLacks_IsNotSupported)
{
    tobii_sim::SimConfig config = world_of(1);
    // The tracker claims only gaze data, so the eye openness and external signal subscriptions
    // must be refused as NOT_SUPPORTED.
    config.trackers[0].capabilities = TOBII_RESEARCH_CAPABILITIES_HAS_GAZE_DATA;
    use(config);
    TobiiResearchEyeTracker* h = open(config, 0);
    Sink sink;
    for (const StreamOps& s : all_streams()) {
        const TobiiResearchStatus expected =
            s.stream == Stream::Gaze ? kOk : TOBII_RESEARCH_STATUS_SE_NOT_SUPPORTED;
        EXPECT_EQ(s.subscribe(h, &sink), expected) << s.name;
    }
    // Only the gaze subscription was made, so it is the one to remove for TearDown's check.
    EXPECT_EQ(tobii_sim::total_subscriptions(), 1u);
    EXPECT_EQ(tobii_research_unsubscribe_from_gaze_data(h, on_gaze), kOk);
}

// A callback that reads the device, unsubscribes another stream and then
// itself, as a task that detaches from inside its own callback would.
struct Reentrant {
    TobiiResearchEyeTracker* handle = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    std::thread::id thread;
    // Each status starts as UNKNOWN, so a callback that never ran fails every check in
    // expect_reentrant_calls_worked.
    TobiiResearchStatus frequency_status = TOBII_RESEARCH_STATUS_UNKNOWN;
    TobiiResearchStatus model_status = TOBII_RESEARCH_STATUS_UNKNOWN;
    TobiiResearchStatus other_stream_status = TOBII_RESEARCH_STATUS_UNKNOWN;
    TobiiResearchStatus own_status = TOBII_RESEARCH_STATUS_UNKNOWN;
    std::string model;
};

void on_gaze_reentrant(TobiiResearchGazeData*, void* user_data)
{
    auto* r = static_cast<Reentrant*>(user_data);
    // Only the first call does the work. Any later call is just counted, and the tests expect
    // none.
    if (r->calls++ > 0)
        return;
    r->thread = std::this_thread::get_id();
    float f = 0.0f;
    r->frequency_status = tobii_research_get_gaze_output_frequency(r->handle, &f);
    char* model = nullptr;
    r->model_status = tobii_research_get_model(r->handle, &model);
    r->model = take(model);
    // The eye openness subscription must already exist when this first call runs; the tests set
    // that up. Both unsubscribes are made from inside a callback that is still running.
    r->other_stream_status = tobii_research_unsubscribe_from_eye_openness(r->handle, on_openness);
    r->own_status = tobii_research_unsubscribe_from_gaze_data(r->handle, on_gaze_reentrant);
    r->done = true;
}

// A total of zero shows that both the eye openness and the gaze subscription are gone.
void expect_reentrant_calls_worked(const Reentrant& r)
{
    EXPECT_EQ(r.frequency_status, kOk);
    EXPECT_EQ(r.model_status, kOk);
    EXPECT_EQ(r.model, tobii_sim::default_tracker(0).model);
    EXPECT_EQ(r.other_stream_status, kOk);
    EXPECT_EQ(r.own_status, kOk);
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
}

TEST_F(Subscriptions, CallbackCallingIntoTheSdk_IncludingUnsubscribingItself_DoesNotDeadlock_ByHand)
{
    Reentrant r;
    r.handle = open_default();
    Sink openness;
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(r.handle, on_gaze_reentrant, &r), kOk);
    ASSERT_EQ(tobii_research_subscribe_to_eye_openness(r.handle, on_openness, &openness), kOk);
    // The packet is delivered on the test thread. The ASSERT on r.done right after shows the
    // callback finished before deliver_gaze returned.
    EXPECT_EQ(tobii_sim::deliver_gaze(0, TobiiResearchGazeData{}), 1u);
    ASSERT_TRUE(r.done);
    expect_reentrant_calls_worked(r);
    // Both streams now reach no one, and the reentrant callback ran only once.
    EXPECT_EQ(tobii_sim::deliver_gaze(0, TobiiResearchGazeData{}), 0u);
    EXPECT_EQ(tobii_sim::deliver_eye_openness(0, TobiiResearchEyeOpennessData{}), 0u);
    EXPECT_EQ(r.calls.load(), 1);
}

TEST_F(Subscriptions, CallbackCallingIntoTheSdk_IncludingUnsubscribingItself_DoesNotDeadlock_OnTheSdkThread)
{
    // Automatic streams are on, so the callback runs on the SDK thread rather than by hand.
    use(world_of(1), true);
    Reentrant r;
    r.handle = open_default();
    Sink openness;
    // Eye openness is subscribed before gaze, so it already exists when the first gaze callback
    // tries to remove it.
    ASSERT_EQ(tobii_research_subscribe_to_eye_openness(r.handle, on_openness, &openness), kOk);
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(r.handle, on_gaze_reentrant, &r), kOk);
    ASSERT_TRUE(eventually([&] { return r.done.load(); })) << "the stream thread is stuck in the callback";
    EXPECT_NE(r.thread, std::this_thread::get_id());
    expect_reentrant_calls_worked(r);
    // Leaves time for any stray gaze callback to show up after the self-unsubscribe.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(r.calls.load(), 1) << "a callback came after its unsubscribe returned";
}

// Parks the delivering thread inside the callback until released.
struct Parked {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
};

void on_gaze_parked(TobiiResearchGazeData*, void* user_data)
{
    auto* p = static_cast<Parked*>(user_data);
    p->entered = true;
    // Spins with yield until the test sets release. This holds the delivering thread inside the
    // callback.
    while (!p->release)
        std::this_thread::yield();
    p->left = true;
}

TEST_F(Subscriptions, Unsubscribe_WaitsForTheCallbackRunningOnAnotherThread)
{
    TobiiResearchEyeTracker* h = open_default();
    Parked parked;
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(h, on_gaze_parked, &parked), kOk);
    // This delivery blocks inside on_gaze_parked until release is set.
    std::thread deliverer([] { tobii_sim::deliver_gaze(0, TobiiResearchGazeData{}); });
    ASSERT_TRUE(eventually([&] { return parked.entered.load(); }));

    std::atomic<bool> returned{false};
    bool callback_had_left = false;
    std::thread unsubscriber([&] {
        EXPECT_EQ(tobii_research_unsubscribe_from_gaze_data(h, on_gaze_parked), kOk);
        // Read after unsubscribe returns. If unsubscribe waits for the running callback, this is
        // true.
        callback_had_left = parked.left;
        returned = true;
    });
    // The subscription is gone at once (no new call starts), but the
    // unsubscribe holds until the running callback has ended.
    ASSERT_TRUE(eventually([] { return tobii_sim::subscriptions(0, Stream::Gaze) == 0; }));
    // A 50 ms wait during which a non-waiting unsubscribe would have returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load()) << "unsubscribe returned while its callback was still running";
    parked.release = true;
    // Releases the callback first, so that both threads can finish and be joined.
    unsubscriber.join();
    deliverer.join();
    EXPECT_TRUE(callback_had_left);
}

// Counts callbacks that run after the unsubscribe has returned: at their
// start, or still running then (checked again at their end).
struct Watched {
    std::atomic<bool> unsubscribed{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
};

void on_gaze_watched(TobiiResearchGazeData*, void* user_data)
{
    auto* w = static_cast<Watched*>(user_data);
    // Checked at both start and end, so a callback that starts late, or that was still running
    // when unsubscribe returned, counts as late.
    if (w->unsubscribed)
        ++w->late;
    ++w->calls;
    // A busy wait of about 20 µs widens the window in which a callback is running while
    // unsubscribe is called.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    if (w->unsubscribed)
        ++w->late;
}

TEST_F(Subscriptions, NoCallbackRunsOnceUnsubscribeHasReturned_EvenUnderAPacketStorm)
{
    tobii_sim::SimConfig config = world_of(1);
    config.trackers[0].gaze_output_frequency = 1200.0f;
    // The 1200 Hz stream thread and two storm threads deliver gaze at the same time, so calls
    // overlap with each unsubscribe.
    use(config, true);
    TobiiResearchEyeTracker* h = open(config, 0);
    std::atomic<bool> storming{true};
    auto storm = [&] {
        while (storming)
            tobii_sim::deliver_gaze(0, TobiiResearchGazeData{});
    };
    std::thread storm1(storm), storm2(storm);
    int total_calls = 0;
    for (int cycle = 0; cycle < 40; ++cycle) {
        Watched w;
        // A new Watched each cycle, so every cycle's late count starts at zero.
        ASSERT_EQ(tobii_research_subscribe_to_gaze_data(h, on_gaze_watched, &w), kOk);
        ASSERT_TRUE(eventually([&] { return w.calls >= 3; }));
        ASSERT_EQ(tobii_research_unsubscribe_from_gaze_data(h, on_gaze_watched), kOk);
        // Set only after unsubscribe has returned. Any callback that still starts or runs after
        // this point counts as late.
        w.unsubscribed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(w.late.load(), 0) << "cycle " << cycle;
        total_calls += w.calls;
    }
    storming = false;
    storm1.join();
    storm2.join();
    // Each of the 40 cycles waits for at least 3 calls, so the total is at least 120.
    EXPECT_GT(total_calls, 120);
}

TEST_F(Subscriptions, ControlOfATrackerThatDoesNotExist_Throws)
{
    // Indices past the one-tracker world must throw out_of_range.
    EXPECT_THROW(tobii_sim::deliver_gaze(1, TobiiResearchGazeData{}), std::out_of_range);
    EXPECT_THROW(tobii_sim::subscriptions(5, Stream::Gaze), std::out_of_range);
    EXPECT_THROW(tobii_sim::current_gaze_output_frequency(1), std::out_of_range);
}

}  // namespace
}  // namespace sim_test
