// platform::Lock: exclusion and try-lock across threads.
#include "platform/Lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

// The try runs on a new thread so the result shows exclusion between threads; joining before
// returning makes acquired safe to read here.
bool try_from_another_thread(platform::Lock& lock)
{
    bool acquired = false;
    std::thread other([&] {
        // std::try_to_lock makes the attempt return at once instead of blocking, and the
        // unique_lock releases the lock when the lambda ends if it got it.
        std::unique_lock<platform::Lock> attempt(lock, std::try_to_lock);
        acquired = attempt.owns_lock();
    });
    other.join();
    return acquired;
}

TEST(Lock, TryLockFailsFromAnotherThreadWhileHeldAndSucceedsAfterRelease)
{
    platform::Lock lock;
    {
        std::lock_guard<platform::Lock> held(lock);
        EXPECT_FALSE(try_from_another_thread(lock));
    }
    EXPECT_TRUE(try_from_another_thread(lock));
    EXPECT_TRUE(try_from_another_thread(lock));  // the attempt released it again
}

TEST(Lock, ExcludesConcurrentWriters)
{
    platform::Lock lock;
    long counter = 0;
    auto add = [&] {
        for (int i = 0; i < 20000; ++i) {
            std::lock_guard<platform::Lock> guard(lock);
            ++counter;
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    // Two threads add 20000 each; an increment lost to a race between them would leave the total
    // below 40000.
    EXPECT_EQ(counter, 40000);
}

}  // namespace
