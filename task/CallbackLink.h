// CallbackLink: what the SDK holds as the user data of a task's
// subscriptions, instead of the task itself. A subscription that the SDK
// refused to end can still call back after the task is gone; the callback
// then reaches the link, which no longer names a task, and does nothing.
//
// Threads:
// - SDK callback threads: enter() and leave() (through CallbackLink::Entry),
//   any number at once. Neither allocates, throws nor waits.
// - Host thread: construction, sever(), retire(). sever() waits until no
//   callback is between enter and leave; it is never called from a callback.
// No lock: `task` and `inside` are atomics with sequentially consistent
// order, so that either a callback's enter sees the cut (and reads no task)
// or sever sees the callback inside and waits for it to leave.
//
// Life: the task owns its link. When every unsubscribe succeeded the SDK
// calls nothing more and the link goes with the task; otherwise retire()
// keeps it until the process ends (a few bytes per refused unsubscribe).
#pragma once

#include <atomic>
#include <memory>

class TobiiPro_Task;

class CallbackLink {
public:
    explicit CallbackLink(TobiiPro_Task* task) noexcept : task(task) {}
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

    // Host: no callback reaches the task once this returns.
    void sever() noexcept;
    // Host: keeps a severed link for the rest of the process, for the
    // subscriptions that the SDK still holds.
    static void retire(std::unique_ptr<CallbackLink> link) noexcept;

private:
    TobiiPro_Task* enter() noexcept
    {
        inside.fetch_add(1);
        return task.load();
    }
    void leave() noexcept { inside.fetch_sub(1); }

    std::atomic<TobiiPro_Task*> task;
    std::atomic<int> inside{0};
};
