// The software timer: manual firing, and the real timer thread's guarantees.
// The real-thread tests assert no durations: they wait for events (with a
// generous bound, so that a dead thread fails instead of hanging) and check
// orderings through atomics.
#include "QuillbaseTestHooks.h"
#include "framework/SoftwareTimer.h"
#include "framework/daq_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using quillbase::test::fire_software_timer;
using quillbase::test::registered_software_timers;
using std::chrono::steady_clock;

// Waits until `done` holds; false if it still does not after a minute.
bool eventually(const std::function<bool()>& done)
{
    const auto give_up = steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// A task that counts its grabSample calls and runs an optional action in each.
// `on_grab` is set before start(), so the timer thread sees it.
class ProbeTask final : public SoftwareTimer {
public:
    ~ProbeTask() { stopSoftwareTimer(this); }

    void start() { startSoftwareTimer(this); }
    void stop() { stopSoftwareTimer(this); }

    std::function<void(ProbeTask&)> on_grab;
    std::atomic<int> calls{0};
    std::atomic<int> calls_off_owner_thread{0};
    std::atomic<int> calls_with_wait{0};  // the timer must never ask to wait

protected:
    void grabSample(bool wait) override
    {
        calls.fetch_add(1);
        if (std::this_thread::get_id() != owner)
            calls_off_owner_thread.fetch_add(1);
        if (wait)
            calls_with_wait.fetch_add(1);
        if (on_grab)
            on_grab(*this);
    }

private:
    const std::thread::id owner = std::this_thread::get_id();
};

// Turns manual firing off again however the test ends.
struct ManualFiring {
    ManualFiring() { quillbase::test::use_manual_software_timer(true); }
    ~ManualFiring() { quillbase::test::use_manual_software_timer(false); }
};

TEST(ManualSoftwareTimer, EachFireCallsEveryRegisteredTaskOnceOnTheFiringThread)
{
    ManualFiring manual;
    ProbeTask a, b, never_registered;
    a.start();
    a.start();  // a second registration is no second call
    b.start();
    EXPECT_EQ(registered_software_timers(), 2u);

    for (int i = 0; i < 3; ++i)
        fire_software_timer();
    EXPECT_EQ(a.calls, 3);
    EXPECT_EQ(b.calls, 3);

    never_registered.stop();  // not registered: nothing happens
    EXPECT_EQ(registered_software_timers(), 2u);

    a.stop();
    fire_software_timer();
    EXPECT_EQ(a.calls, 3);
    EXPECT_EQ(b.calls, 4);
    EXPECT_EQ(never_registered.calls, 0);

    b.stop();
    EXPECT_EQ(registered_software_timers(), 0u);
    fire_software_timer();
    EXPECT_EQ(b.calls, 4);

    for (const ProbeTask* t : {&a, &b}) {
        EXPECT_EQ(t->calls_off_owner_thread, 0);  // the timer thread made none of them
        EXPECT_EQ(t->calls_with_wait, 0);
    }
}

TEST(ManualSoftwareTimer, AThrowingTaskIsCalledAgainAndTheOthersStillRun)
{
    ManualFiring manual;
    ProbeTask throws_error, throws_other, quiet;
    throws_error.on_grab = [](ProbeTask&) { throw daq_error("grab failed %d", 1); };
    throws_other.on_grab = [](ProbeTask&) { throw 42; };
    throws_error.start();
    throws_other.start();
    quiet.start();

    EXPECT_NO_THROW(fire_software_timer());
    EXPECT_NO_THROW(fire_software_timer());
    EXPECT_EQ(throws_error.calls, 2);
    EXPECT_EQ(throws_other.calls, 2);
    EXPECT_EQ(quiet.calls, 2);
}

TEST(ManualSoftwareTimer, StopFromInsideGrabSampleReturnsAndEndsTheCalls)
{
    ManualFiring manual;
    ProbeTask task;
    task.on_grab = [](ProbeTask& self) { self.stop(); };
    task.start();
    fire_software_timer();
    EXPECT_EQ(registered_software_timers(), 0u);
    fire_software_timer();
    EXPECT_EQ(task.calls, 1);
}

TEST(SoftwareTimerThread, CallsContinueAfterGrabSampleThrows)
{
    ProbeTask task;
    task.on_grab = [](ProbeTask&) { throw std::runtime_error("grab failed"); };
    task.start();
    EXPECT_TRUE(eventually([&] { return task.calls >= 5; }));
    task.stop();
    EXPECT_EQ(task.calls_with_wait, 0);
    EXPECT_EQ(registered_software_timers(), 0u);
}

// Runs the timer thread through at least two whole rounds after the caller's
// last stop: a stopped task still called by the thread would be called here.
void let_the_thread_run_two_rounds()
{
    ProbeTask witness;
    witness.start();
    ASSERT_TRUE(eventually([&] { return witness.calls >= 2; }));
    witness.stop();
}

TEST(SoftwareTimerThread, NoCallRunsOrStartsAfterStopReturns)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> stop_returned{false};
    std::atomic<int> calls_after_stop{0};
    std::atomic<int> running_when_stop_returned{0};

    ProbeTask task;
    task.on_grab = [&](ProbeTask&) {
        inside = true;
        if (stop_returned)
            calls_after_stop.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // widens the window a stop can hit
        inside = false;
    };
    for (int cycle = 0; cycle < 30; ++cycle) {
        stop_returned = false;
        const int before = task.calls;
        task.start();
        ASSERT_TRUE(eventually([&] { return task.calls > before; }));
        std::thread stopper([&] {
            task.stop();
            stop_returned = true;
            if (inside)
                running_when_stop_returned.fetch_add(1);
        });
        stopper.join();
    }
    const int calls_at_last_stop = task.calls;
    let_the_thread_run_two_rounds();

    EXPECT_EQ(running_when_stop_returned, 0);
    EXPECT_EQ(calls_after_stop, 0);
    EXPECT_EQ(task.calls, calls_at_last_stop);
}

TEST(SoftwareTimerThread, StopFromInsideGrabSampleDoesNotDeadlock)
{
    ProbeTask task;
    task.on_grab = [](ProbeTask& self) { self.stop(); };
    task.start();
    ASSERT_TRUE(eventually([&] { return task.calls >= 1 && registered_software_timers() == 0; }));
    let_the_thread_run_two_rounds();
    EXPECT_EQ(task.calls, 1);
}

// The thread ends once nothing is registered; the next start must bring a new
// one up, also when it comes while the old thread is still winding down.
TEST(SoftwareTimerThread, EndsWhenNothingIsRegisteredAndComesBackOnTheNextStart)
{
    for (int cycle = 0; cycle < 20; ++cycle) {
        ProbeTask task;
        task.start();
        ASSERT_TRUE(eventually([&] { return task.calls >= 1; })) << "cycle " << cycle;
        task.stop();
        EXPECT_EQ(registered_software_timers(), 0u);
    }
}

// Registering tasks while the thread is inside a round must not disturb the
// rest of the round (its list of tasks was reallocated under the thread's feet).
TEST(SoftwareTimerThread, TasksRegisteredDuringARoundAreCalledAndTheRoundIsUndisturbed)
{
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    ProbeTask first, second;
    first.on_grab = [&](ProbeTask&) {
        if (!armed.exchange(false))
            return;
        entered = true;
        eventually([&] { return released.load(); });
    };
    first.start();
    second.start();
    ASSERT_TRUE(eventually([&] { return first.calls >= 1 && second.calls >= 1; }));

    armed = true;
    ASSERT_TRUE(eventually([&] { return entered.load(); }));  // second's call is still ahead in this round
    const int second_before = second.calls;
    std::vector<ProbeTask> later(16);
    for (ProbeTask& t : later)
        t.start();
    released = true;

    EXPECT_TRUE(eventually([&] { return second.calls > second_before; }));
    for (ProbeTask& t : later)
        EXPECT_TRUE(eventually([&] { return t.calls >= 2; }));
    for (ProbeTask& t : later)
        t.stop();
    first.stop();
    second.stop();
    EXPECT_EQ(registered_software_timers(), 0u);
}

// Turning manual firing on while the thread is inside a round must stop the
// thread before the round's remaining tasks: after use_manual_software_timer
// returns, only fire_software_timer calls grabSample.
TEST(SoftwareTimerThread, NoThreadCallFollowsTurningManualFiringOn)
{
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> manual_on{false};
    std::atomic<int> stray_calls{0};

    struct ManualOffAtExit {
        ~ManualOffAtExit() { quillbase::test::use_manual_software_timer(false); }
    } manual_off_at_exit;  // destroyed after the tasks below
    ProbeTask first, second;
    first.on_grab = [&](ProbeTask&) {
        if (!armed.exchange(false))
            return;
        entered = true;
        eventually([&] { return released.load(); });
    };
    const std::thread::id test_thread = std::this_thread::get_id();
    second.on_grab = [&](ProbeTask&) {
        if (manual_on && std::this_thread::get_id() != test_thread)
            stray_calls.fetch_add(1);
    };
    first.start();
    second.start();
    ASSERT_TRUE(eventually([&] { return first.calls >= 1 && second.calls >= 1; }));

    armed = true;
    ASSERT_TRUE(eventually([&] { return entered.load(); }));  // the thread is inside first's call
    std::thread switcher([&] {
        quillbase::test::use_manual_software_timer(true);
        manual_on = true;
    });
    // Give the switch time to happen while first's call still runs (no
    // assertion on it: the switch may also wait for the call to end).
    for (int i = 0; i < 500 && !manual_on; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    released = true;
    switcher.join();

    const int second_before = second.calls;
    fire_software_timer();
    EXPECT_EQ(second.calls, second_before + 1);
    EXPECT_EQ(stray_calls, 0);
}

}  // namespace
