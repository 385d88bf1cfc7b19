// The framework's software timer: one thread for every registered task, calling
// grabSample(false) once per millisecond.
#include "Clock.h"
#include "QuillbaseTestHooks.h"
#include "framework/SoftwareTimer.h"
#include "framework/daq_error.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#  include <sys/prctl.h>
#elif defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  include <timeapi.h>
#endif

// SoftwareTimerService: the registry of tasks and the thread that fires them.
//
// Threads:
// - start/stop: any thread. A stop from inside the task's own grabSample (on
//   the timer thread, or in a manual fire) only deregisters, since waiting for
//   itself would never end.
// - set_manual: the test's thread. Turning manual mode on waits for a call
//   that the timer thread is making (unless made from inside that call), and
//   the thread makes none after it: from then on only fire_manually calls.
// - fire_manually: the test's thread, while manual mode is on.
// - run: the timer thread, which exists only while a task is registered and
//   ends by itself when the registry becomes empty.
// Lock: `mutex` guards `registered`, `calling`, `calling_thread`, `thread_alive`,
// `manual`. It is never held while grabSample runs; stop waits on `idle` until
// the task is not being called.
class SoftwareTimerService {
public:
    static SoftwareTimerService& instance()
    {
        // Never destroyed: a timer thread may still be waiting when the process
        // exits, and it must not find its mutex gone.
        static SoftwareTimerService* service = new SoftwareTimerService();
        return *service;
    }

    void start(SoftwareTimer* task)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (std::find(registered.begin(), registered.end(), task) != registered.end())
            return;
        registered.push_back(task);
        if (!thread_alive) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error& e) {
                registered.pop_back();  // no thread would ever call it
                throw daq_error("The software timer could not start its thread: %s", e.what());
            }
            thread_alive = true;  // the new thread waits for the lock we hold
        }
        wake.notify_all();
    }

    void stop(SoftwareTimer* task)
    {
        std::unique_lock<std::mutex> lock(mutex);
        registered.erase(std::remove(registered.begin(), registered.end(), task), registered.end());
        if (calling == task && calling_thread == std::this_thread::get_id())
            return;  // stopped from inside its own grabSample
        idle.wait(lock, [&] { return calling != task; });
        wake.notify_all();
    }

    void set_manual(bool on)
    {
        std::unique_lock<std::mutex> lock(mutex);
        manual = on;
        wake.notify_all();
        if (on)
            idle.wait(lock, [&] { return calling == nullptr || calling_thread == std::this_thread::get_id(); });
    }

    void fire_manually()
    {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [&] { return calling == nullptr; });  // the thread may be finishing a call
        std::vector<SoftwareTimer*> tasks;
        fire_all(lock, tasks, false);
    }

    size_t count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return registered.size();
    }

private:
    SoftwareTimerService() = default;

    static constexpr std::chrono::milliseconds kPeriod{1};
    // A wake-up later than this behind its deadline starts a new schedule
    // instead of firing a burst to catch up (a grab handles every elapsed
    // millisecond at once anyway).
    static constexpr std::chrono::milliseconds kMaxLag{20};

    // While the timer thread runs, ask the system for wake-ups as close to the
    // deadlines as it can give: on Linux a minimal timer slack for this
    // thread; on Windows a 1 ms system timer resolution (the default of about
    // 15.6 ms would make the grabs come in bursts).
    struct FineTimerResolution {
        FineTimerResolution()
        {
#if defined(__linux__)
            prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#elif defined(_WIN32)
            timeBeginPeriod(1);
#endif
        }
        ~FineTimerResolution()
        {
#if defined(_WIN32)
            timeEndPeriod(1);
#endif
        }
    };

    void run()
    {
        const FineTimerResolution resolution;
        std::unique_lock<std::mutex> lock(mutex);
        auto deadline = std::chrono::steady_clock::now();
        while (!registered.empty()) {
            if (manual) {
                wake.wait(lock, [&] { return !manual || registered.empty(); });
                deadline = std::chrono::steady_clock::now();
                continue;
            }
            deadline += kPeriod;
            const auto now = std::chrono::steady_clock::now();
            if (now - deadline > kMaxLag)
                deadline = now + kPeriod;
            // Sleep to the absolute deadline; a stop or a mode change wakes it.
            wake.wait_until(lock, deadline, [&] { return registered.empty() || manual; });
            if (registered.empty() || manual)
                continue;
            fire_all(lock, snapshot, true);
        }
        thread_alive = false;
    }

    // Calls grabSample(false) of every registered task once. The lock is
    // released around each call; a task stopped meanwhile is skipped, and the
    // timer thread's round ends early when manual mode comes on. `tasks` is
    // the caller's own list: nobody else touches it while the round runs.
    void fire_all(std::unique_lock<std::mutex>& lock, std::vector<SoftwareTimer*>& tasks, bool timer_thread)
    {
        tasks.assign(registered.begin(), registered.end());
        for (SoftwareTimer* task : tasks) {
            if (timer_thread && manual)
                break;
            if (std::find(registered.begin(), registered.end(), task) == registered.end())
                continue;
            calling = task;
            calling_thread = std::this_thread::get_id();
            lock.unlock();
            try {
                task->grabSample(false);
            } catch (...) {
                // A failing grab must not end the timer; the task's data path
                // reports its own state on the host's next call.
            }
            lock.lock();
            calling = nullptr;
            calling_thread = std::thread::id();
            idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::vector<SoftwareTimer*> registered;
    std::vector<SoftwareTimer*> snapshot;  // the timer thread's own copy of `registered`; only it touches it
    SoftwareTimer* calling = nullptr;
    std::thread::id calling_thread;
    bool thread_alive = false;
    bool manual = false;
};

void SoftwareTimer::startSoftwareTimer(SoftwareTimer* task)
{
    if (task)
        SoftwareTimerService::instance().start(task);
}

void SoftwareTimer::stopSoftwareTimer(SoftwareTimer* task)
{
    if (task)
        SoftwareTimerService::instance().stop(task);
}

namespace quillbase::test {

void use_manual_software_timer(bool on)
{
    SoftwareTimerService::instance().set_manual(on);
}

void fire_software_timer()
{
    SoftwareTimerService::instance().fire_manually();
}

size_t registered_software_timers()
{
    return SoftwareTimerService::instance().count();
}

}  // namespace quillbase::test
