// CallbackLink: what the SDK holds as the user data of a task's
// subscriptions, instead of the task itself. A subscription that the SDK
// refused to end can still call back after the task is gone; the callback
// then reaches the link, which no longer names a task, and does nothing.
//
// The links live in a fixed pool of static storage (no allocation, nothing
// to free at exit, nothing destroyed while a late callback may come): a task
// takes one for its life and gives it back when it goes, unless the SDK
// still holds a subscription to it: then it stays out of use, severed, for
// the rest of the process.
//
// Threads:
// - SDK callback threads: CallbackLink::Entry (enter and leave), any number
//   at once. Neither allocates, throws nor waits.
// - Host thread: Owner (acquire, sever, release). sever waits until no
//   callback is between enter and leave; it is never called from a callback.
// No lock: `task`, `inside` and `in_use` are atomics. `task` and `inside`
// use sequentially consistent order, so that either a callback's enter sees
// the cut (and reads no task) or sever sees the callback inside and waits for
// it to leave. `in_use` is claimed by compare-exchange.
#pragma once

#include <atomic>
#include <cstddef>

class TobiiPro_Task;

class CallbackLink {
public:
    // Links in the pool: tasks alive at once, plus those whose subscriptions
    // the SDK kept.
    static constexpr size_t kPoolSize = 4096;

    constexpr CallbackLink() noexcept : task(nullptr) {}
    CallbackLink(const CallbackLink&) = delete;
    CallbackLink& operator=(const CallbackLink&) = delete;

    // One callback's visit: the task while it lasts, or null once severed.
    class Entry {
    public:
        explicit Entry(void* user_data) noexcept : link(static_cast<CallbackLink*>(user_data))
        {
            if (link)
                target = link->enter();
        }
        ~Entry()
        {
            if (link)
                link->leave();
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        TobiiPro_Task* task() const noexcept { return target; }

    private:
        CallbackLink* link;
        TobiiPro_Task* target = nullptr;
    };

    // A task's link for its life (host thread).
    class Owner {
    public:
        // Throws daq_error when every link of the pool is taken.
        explicit Owner(TobiiPro_Task* task);
        // Severs the link and gives it back to the pool, unless the SDK holds it.
        ~Owner();
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;

        void* user_data() const noexcept { return link; }
        // No callback reaches the task once this returns.
        void sever() noexcept { link->sever(); }
        // The SDK kept a subscription: the link must never be reused.
        void held_by_sdk() noexcept { kept = true; }

    private:
        CallbackLink* link;
        bool kept = false;
    };

private:
    TobiiPro_Task* enter() noexcept
    {
        inside.fetch_add(1);
        return task.load();
    }
    void leave() noexcept { inside.fetch_sub(1); }
    void sever() noexcept;

    std::atomic<TobiiPro_Task*> task;
    std::atomic<int> inside{0};
    std::atomic<bool> in_use{false};
};
