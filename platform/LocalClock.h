// LocalClock: the time of day as the framework's event clock reads it: whole
// seconds since 1 January 1970 UTC, milliseconds within the second, and the
// offset of local standard time from UTC in minutes west of Greenwich
// (daylight saving is not part of it).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  include <sys/timeb.h>
#else
#  include <ctime>
#  include <time.h>
#endif

namespace platform {

struct TimeOfDay {
    int64_t seconds = 0;
    int milliseconds = 0;
    int minutes_west = 0;
};

inline TimeOfDay time_of_day()
{
    TimeOfDay t;
#if defined(_WIN32)
    __timeb64 tb{};
    if (_ftime64_s(&tb) == 0) {
        t.seconds = tb.time;
        t.milliseconds = tb.millitm;
        t.minutes_west = tb.timezone;
    }
#else
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    t.seconds = ts.tv_sec;
    t.milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
    // POSIX keeps the offset of local standard time in `timezone`, in seconds
    // west of UTC, once tzset() has read the time zone.
    tzset();
    t.minutes_west = static_cast<int>(timezone / 60);
#endif
    return t;
}

}  // namespace platform
