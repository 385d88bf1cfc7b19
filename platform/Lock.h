// Lock: a mutual-exclusion lock with try-lock. A critical section on Windows,
// a std::mutex elsewhere. It meets the standard Lockable requirements, so it is
// always held through std::lock_guard or std::unique_lock (RAII), never by hand.
//
// Threads: any thread may lock, try_lock and unlock; construction and
// destruction happen on the owner's thread while no other thread can reach it.
#pragma once

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <mutex>
#endif

namespace platform {

#if defined(_WIN32)

class Lock {
public:
    Lock() { InitializeCriticalSection(&section); }
    ~Lock() { DeleteCriticalSection(&section); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() { EnterCriticalSection(&section); }
    bool try_lock() { return TryEnterCriticalSection(&section) != 0; }
    void unlock() { LeaveCriticalSection(&section); }

private:
    CRITICAL_SECTION section;
};

#else

class Lock {
public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() { mutex.lock(); }
    bool try_lock() { return mutex.try_lock(); }
    void unlock() { mutex.unlock(); }

private:
    std::mutex mutex;
};

#endif

}  // namespace platform
