// TobiiPro_Task: what the SDK tells about the tracker besides its data: a lost
// and a restored connection, a new gaze output frequency (notifications) and
// stream errors. The callbacks record them in the fixed ring `device_events`
// on the SDK's thread; the host thread moves them into the event log.
#include "TobiiPro_Task.h"

#include "tobii_research.h"
#include "tobii_research_streams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>

namespace {

const char* stream_error_text(int32_t error)
{
    switch (error) {
    case TOBII_RESEARCH_STREAM_ERROR_CONNECTION_LOST: return "connection lost";
    case TOBII_RESEARCH_STREAM_ERROR_INSUFFICIENT_LICENSE: return "insufficient license";
    case TOBII_RESEARCH_STREAM_ERROR_NOT_SUPPORTED: return "not supported";
    case TOBII_RESEARCH_STREAM_ERROR_TOO_MANY_SUBSCRIBERS: return "too many subscribers";
    case TOBII_RESEARCH_STREAM_ERROR_INTERNAL_ERROR: return "internal error";
    case TOBII_RESEARCH_STREAM_ERROR_USER_ERROR: return "user error";
    default: return "unknown error";
    }
}

const char* stream_error_source_text(int32_t source)
{
    switch (source) {
    case TOBII_RESEARCH_STREAM_ERROR_SOURCE_USER: return "the user";
    case TOBII_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP: return "the stream pump";
    case TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_GAZE_DATA: return "gaze data";
    case TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_EXTERNAL_SIGNAL: return "external signal";
    case TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_TIME_SYNCHRONIZATION_DATA:
        return "time synchronization data";
    case TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_EYE_IMAGE: return "eye images";
    case TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_NOTIFICATION: return "notifications";
    case TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_USER_POSITION_GUIDE: return "user position guide";
    default: return "an unknown source";
    }
}

// Copies a C text into a fixed field, cut to fit, always terminated.
template <size_t N>
void copy_text(char (&to)[N], const char* from) noexcept
{
    size_t i = 0;
    for (; from && from[i] != '\0' && i + 1 < N; ++i)
        to[i] = from[i];
    to[i] = '\0';
}

constexpr double kMsPerDay = 86400000.0;

}  // namespace

// ---- SDK threads -------------------------------------------------------------

void TobiiPro_Task::take_notification(const TobiiResearchNotification& notification) noexcept
{
    DeviceEvent event;
    event.system_time_stamp = notification.system_time_stamp;
    switch (notification.notification_type) {
    case TOBII_RESEARCH_NOTIFICATION_CONNECTION_LOST:
        // Every stream reads as missing until its next packet: the external
        // signal too, whose line may change unseen while the tracker is gone.
        stream_lost[kGaze].store(true, std::memory_order_relaxed);
        stream_lost[kOpenness].store(true, std::memory_order_relaxed);
        stream_lost[kSignal].store(true, std::memory_order_relaxed);
        signal_lost_at_us.store(notification.system_time_stamp, std::memory_order_relaxed);
        event.kind = DeviceEvent::kConnectionLost;
        break;
    case TOBII_RESEARCH_NOTIFICATION_CONNECTION_RESTORED:
        event.kind = DeviceEvent::kConnectionRestored;
        break;
    case TOBII_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED:
        on_gaze_output_frequency_changed(notification.value.output_frequency);
        return;
    default:
        return;  // nothing the task acts on
    }
    device_events.push(event);
}

void TobiiPro_Task::take_stream_error(const TobiiResearchStreamErrorData& error) noexcept
{
    DeviceEvent event;
    event.kind = DeviceEvent::kStreamError;
    event.system_time_stamp = error.system_time_stamp;
    event.error = static_cast<int32_t>(error.error);
    event.source = static_cast<int32_t>(error.source);
    copy_text(event.text, error.message);
    device_events.push(event);
}

// ---- Host -------------------------------------------------------------------

// Never throws: an event that cannot be logged (out of memory) is lost, and
// the drops of a full ring are logged as one event.
void TobiiPro_Task::drain_device_events() noexcept
{
    try {
        DeviceEvent event;
        while (device_events.pop(event))
            log_device_event(event);
        const uint64_t dropped = device_events.take_dropped();
        if (dropped > 0) {
            const std::string label = std::to_string(dropped) + " notifications or stream errors of " +
                                      std::string(tracker.model.c_str()) + " were lost (too many at once)";
            eventmarker(CStringEx(label), EventLogger::now(), sample_at_age(0.0), 0, kNotificationEvent);
        }
    } catch (...) {
    }
}

// One event: its label in words, its time (now, less its age on the SDK's
// clock), the sample it falls on, the notification type or stream error as
// its code and the kind as its value.
void TobiiPro_Task::log_device_event(const DeviceEvent& event)
{
    int64_t now_us = 0;
    double age_ms = 0.0;
    if (tobii_research_get_system_time_stamp(&now_us) == TOBII_RESEARCH_STATUS_OK)
        age_ms = std::max(0.0, static_cast<double>(now_us - event.system_time_stamp) / 1000.0);
    const std::string device = std::string(tracker.model.c_str()) + " (" + tracker.serial_number.c_str() + ")";
    std::string label;
    int code = 0;
    int kind = kNotificationEvent;
    switch (event.kind) {
    case DeviceEvent::kConnectionLost:
        label = "Connection to " + device + " lost";
        code = TOBII_RESEARCH_NOTIFICATION_CONNECTION_LOST;
        break;
    case DeviceEvent::kConnectionRestored:
        label = "Connection to " + device + " restored";
        code = TOBII_RESEARCH_NOTIFICATION_CONNECTION_RESTORED;
        break;
    case DeviceEvent::kStreamError:
        label = std::string("Stream error of ") + device + " from " + stream_error_source_text(event.source) + ": " +
                stream_error_text(event.error) + (event.text[0] ? std::string(" (") + event.text + ")" : "");
        code = event.error;
        kind = kStreamErrorEvent;
        break;
    }
    eventmarker(CStringEx(label), EventLogger::now() - age_ms / kMsPerDay, sample_at_age(age_ms), code, kind);
}

// The index of the frame `age_ms` before now in the current run (0 when not
// running).
size_t TobiiPro_Task::sample_at_age(double age_ms)
{
    if (!running())
        return 0;
    std::lock_guard<platform::Lock> guard(lock);
    if (period == 0)
        return 0;
    const double at_ms = static_cast<double>(static_cast<uint32_t>(clock.elapsed())) - age_ms;
    return at_ms > 0.0 ? static_cast<size_t>(at_ms) / period : 0;
}
