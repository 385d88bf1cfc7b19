// TobiiPro_Task: construction, destruction, start and stop, and the
// subscriptions to the device's streams.
#include "TobiiPro_Task.h"

#include "check_status.h"
#include "framework/daq_error.h"
#include "tobii_research.h"
#include "tobii_research_eyetracker.h"
#include "tobii_research_streams.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

namespace {

// Releases a string that the SDK handed out.
struct SdkStringFree {
    void operator()(char* text) const { tobii_research_free_string(text); }
};

}  // namespace

TobiiPro_Task::TobiiPro_Task(TobiiPro_Tracker& owner, size_t id)
    : AITask(id),
      tracker(owner),
      link(this),
      alignment_delay_ms(kDefaultAlignmentDelayMs),
      gaze_ring(ring_capacity(owner)),
      openness_ring(ring_capacity(owner)),
      signal_ring(ring_capacity(owner)),
      signal_events(kSignalEventCapacity),
      clock_drift_ppm(std::numeric_limits<double>::quiet_NaN()),
      clock_uncertainty_us(std::numeric_limits<double>::quiet_NaN()),
      anchor_stamp_us(std::numeric_limits<double>::quiet_NaN()),
      anchor_utc_s(std::numeric_limits<double>::quiet_NaN())
{
    set("SampleRate", Property(initial_sample_rate(tracker)));
    Setable::set("TimeAlignment", Property("Off"));
    Setable::set("AlignmentDelay", Property(kDefaultAlignmentDelayMs));
    bind_to_device();
}

TobiiPro_Task::~TobiiPro_Task()
{
    try {
        stop();
    } catch (...) {
        // A destructor reports nothing; stop has nothing left to undo.
    }
    detach_from_server();
    // From here no callback reaches the task, whatever the SDK still holds.
    link.sever();
    buffer.reset();
    latest.reset();
}

// 1000 samples per second when the device's limits allow it, else its maximum.
double TobiiPro_Task::initial_sample_rate(const TobiiPro_Tracker& tracker)
{
    if (tracker.min_sample_rate <= 1000.0 && tracker.max_sample_rate >= 1000.0)
        return 1000.0;
    return tracker.max_sample_rate;
}

// Obtains the task's own SDK handle and records the device's current gaze
// output frequency and eye tracking mode. Stored through the base store, so
// nothing is sent back to the device.
void TobiiPro_Task::bind_to_device()
{
    check_status(tobii_research_get_eyetracker(tracker.address.c_str(), &eyetracker),
                 "tobii_research_get_eyetracker");

    float frequency = 0.0f;
    check_status(tobii_research_get_gaze_output_frequency(eyetracker, &frequency),
                 "tobii_research_get_gaze_output_frequency");
    Setable::set("GazeOutputFrequency", Property(static_cast<double>(frequency)));
    on_gaze_output_frequency_changed(frequency);
    adopted_hz = frequency;

    char* raw_mode = nullptr;
    const TobiiResearchStatus status = tobii_research_get_eye_tracking_mode(eyetracker, &raw_mode);
    std::unique_ptr<char, SdkStringFree> mode(raw_mode);
    check_status(status, "tobii_research_get_eye_tracking_mode");
    Setable::set("EyeTrackingMode", Property(static_cast<const char*>(mode.get())));
}

void TobiiPro_Task::start()
{
    if (running())
        return;  // the running acquisition and its data are kept
    running(true);
    try {
        require_channels();
        attach_to_server();
        if (!logging())
            throw daq_error("Failed to connect %s (%s)!!!", tracker.model.c_str(), tracker.serial_number.c_str());
        begin_run();
        SoftwareTimer::startSoftwareTimer(this);
    } catch (...) {
        SoftwareTimer::stopSoftwareTimer(this);
        running(false);
        throw;
    }
}

// A run without channels would have frames of no values and blocks of size 0.
void TobiiPro_Task::require_channels()
{
    if (nchan() == 0)
        throw daq_error("No channel is configured: set the 'Source' property before starting the task.");
}

// Replaces the previous run's buffer by a new one with its run open, and
// restarts the grab's time base.
void TobiiPro_Task::begin_run()
{
    {
        std::lock_guard<platform::Lock> guard(lock);
        buffer.reset();  // the previous run's data are gone from here on
    }

    const double rate = get("SampleRate", true).number();
    check_sample_rate(rate);  // also guards the conversions below
    const size_t sample_period = static_cast<size_t>(1000.0 / rate);
    // A tenth of a second of samples per block, and at least one frame.
    const size_t frames_per_block = std::max<size_t>(1, static_cast<size_t>(rate * 0.1));
    const size_t frame_size = nchan();

    auto fresh = std::make_unique<AIBlob<float, std::vector>>(frame_size, frames_per_block * frame_size);
    fresh->open_run();
    begin_alignment();
    gaze_quality.begin_run();

    {
        std::lock_guard<platform::Lock> guard(lock);
        buffer = std::move(fresh);
        period = sample_period;
        ticks = 0;
        phase = 0;
        clock.start();
        run_clock.start();
    }
    anchor_run();
}

void TobiiPro_Task::stop()
{
    if (!running())
        return;
    // No timer grab runs once this returns; the final grab below is the last.
    SoftwareTimer::stopSoftwareTimer(this);
    if (buffer && buffer->run_open()) {
        if (aligned.load(std::memory_order_relaxed))
            end_alignment();
        else
            grabSample(true);
        try {
            buffer->close_run();
        } catch (...) {
            // Out of memory for the next run record: the run stays open, and an
            // open run's end reads as the write index, which no longer moves.
        }
    }
    gaze_quality.end_run();
    running(false);
}

void TobiiPro_Task::attach_to_server()
{
    if (logging())
        return;
    TobiiResearchStatus status = TOBII_RESEARCH_STATUS_OK;
    try {
        void* const user_data = link.user_data();
        if (gaze_wanted) {
            status = tobii_research_subscribe_to_gaze_data(eyetracker, gaze_data_callback, user_data);
            check_status(status, "tobii_research_subscribe_to_gaze_data");
        }
        if (eye_openness_wanted) {
            status = tobii_research_subscribe_to_eye_openness(eyetracker, eye_openness_callback, user_data);
            check_status(status, "tobii_research_subscribe_to_eye_openness");
        }
        if (external_signal_wanted) {
            status = tobii_research_subscribe_to_external_signal_data(eyetracker, external_signal_callback, user_data);
            check_status(status, "tobii_research_subscribe_to_external_signal_data");
        }
        // While its streams are subscribed the task hears of a lost
        // connection and of stream errors.
        if (gaze_wanted || eye_openness_wanted || external_signal_wanted) {
            status = tobii_research_subscribe_to_notifications(eyetracker, notification_callback, user_data);
            check_status(status, "tobii_research_subscribe_to_notifications");
            status = tobii_research_subscribe_to_stream_errors(eyetracker, stream_error_callback, user_data);
            check_status(status, "tobii_research_subscribe_to_stream_errors");
        }
        logging(true);
    } catch (const std::exception& e) {
        // A refused subscription leaves the task detached; start reports that
        // it could not connect, and the event log keeps why.
        detach_from_server();
        log_subscription_failure(e.what(), status);
    } catch (...) {
        detach_from_server();
    }
}

// One event per refused subscription: label the SDK's message with the
// function and status (as check_status words it), code the SDK status. No
// run is under way, so the sample index is 0.
void TobiiPro_Task::log_subscription_failure(const char* cause, TobiiResearchStatus status) noexcept
{
    try {
        eventmarker(CStringEx(cause), EventLogger::now(), 0, static_cast<int>(status), 0);
    } catch (...) {
        // Out of memory for the record: start still reports the failure.
    }
}

// Unsubscribing returns only once no callback of the stream runs; callers
// never hold `lock` here, so nothing waits for the callbacks while holding it.
// (A subscription that was never made answers 213: nothing to end.)
void TobiiPro_Task::detach_from_server()
{
    if (gaze_wanted)
        note_unsubscribe(tobii_research_unsubscribe_from_gaze_data(eyetracker, gaze_data_callback));
    if (eye_openness_wanted)
        note_unsubscribe(tobii_research_unsubscribe_from_eye_openness(eyetracker, eye_openness_callback));
    if (external_signal_wanted)
        note_unsubscribe(tobii_research_unsubscribe_from_external_signal_data(eyetracker, external_signal_callback));
    note_unsubscribe(tobii_research_unsubscribe_from_notifications(eyetracker, notification_callback));
    note_unsubscribe(tobii_research_unsubscribe_from_stream_errors(eyetracker, stream_error_callback));
    logging(false);
}

// A refused unsubscribe leaves the SDK a subscription that may still call
// back: the task's link must then outlive the task.
void TobiiPro_Task::note_unsubscribe(TobiiResearchStatus status) noexcept
{
    if (status != TOBII_RESEARCH_STATUS_OK && status != TOBII_RESEARCH_STATUS_SE_NOT_SUBSCRIBED)
        link.held_by_sdk();
}
