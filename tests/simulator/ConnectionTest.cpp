// A tracker's connection lost and restored (by hand and as configured),
// notifications and stream errors, and licences.
#include "SimTestSupport.h"

#include "tobii_research_eyetracker.h"
#include "tobii_research_streams.h"

#include <mutex>

namespace sim_test {
namespace {

using Connection = SimTest;

// What the callbacks of one test saw, in order: "gaze", "lost", "restored",
// "frequency 60", "signal restored 5", "error 1 from 2: text".
struct Seen {
    // Guards items, because callbacks may run on the stream thread while the test reads what was
    // seen.
    std::mutex mutex;
    std::vector<std::string> items;

    void add(const std::string& item)
    {
        std::lock_guard<std::mutex> guard(mutex);
        items.push_back(item);
    }
    // Returns a copy, so the caller can compare or walk it without holding the lock.
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return items;
    }
    size_t count(const std::string& item)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<size_t>(std::count(items.begin(), items.end(), item));
    }
};

// The void pointer is the Seen that was passed when subscribing.
void on_gaze(TobiiResearchGazeData*, void* seen) { static_cast<Seen*>(seen)->add("gaze"); }

void on_signal(TobiiResearchExternalSignalData* p, void* seen)
{
    // Any change type other than connection restored or initial value is recorded as "changed".
    const char* type = p->change_type == TOBII_RESEARCH_EXTERNAL_SIGNAL_CONNECTION_RESTORED ? "restored"
                       : p->change_type == TOBII_RESEARCH_EXTERNAL_SIGNAL_INITIAL_VALUE   ? "initial"
                                                                                           : "changed";
    static_cast<Seen*>(seen)->add(std::string("signal ") + type);
}

void on_notification(TobiiResearchNotification* n, void* seen)
{
    // Notification types that are not named below are recorded by number.
    std::string item = "notification " + std::to_string(n->notification_type);
    if (n->notification_type == TOBII_RESEARCH_NOTIFICATION_CONNECTION_LOST)
        item = "lost";
    if (n->notification_type == TOBII_RESEARCH_NOTIFICATION_CONNECTION_RESTORED)
        item = "restored";
    if (n->notification_type == TOBII_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED)
        item = "frequency " + std::to_string(static_cast<int>(n->value.output_frequency));
    static_cast<Seen*>(seen)->add(item);
}

void on_error(TobiiResearchStreamErrorData* e, void* seen)
{
    // The error and its source are recorded as numbers. Too many subscribers from the gaze
    // subscription reads as "error 3 from 2".
    static_cast<Seen*>(seen)->add("error " + std::to_string(e->error) + " from " + std::to_string(e->source) + ": " +
                                  e->message);
}

// Subscribes all four callbacks with the same Seen. ASSERT_EQ in a void helper returns only from
// the helper, not from the test.
void subscribe_all(TobiiResearchEyeTracker* h, Seen& seen)
{
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(h, on_gaze, &seen), kOk);
    ASSERT_EQ(tobii_research_subscribe_to_external_signal_data(h, on_signal, &seen), kOk);
    ASSERT_EQ(tobii_research_subscribe_to_notifications(h, on_notification, &seen), kOk);
    ASSERT_EQ(tobii_research_subscribe_to_stream_errors(h, on_error, &seen), kOk);
}

// Removes each callback by its function pointer. EXPECT_EQ is used so that every unsubscribe is
// tried even if one fails.
void unsubscribe_all(TobiiResearchEyeTracker* h)
{
    EXPECT_EQ(tobii_research_unsubscribe_from_gaze_data(h, on_gaze), kOk);
    EXPECT_EQ(tobii_research_unsubscribe_from_external_signal_data(h, on_signal), kOk);
    EXPECT_EQ(tobii_research_unsubscribe_from_notifications(h, on_notification), kOk);
    EXPECT_EQ(tobii_research_unsubscribe_from_stream_errors(h, on_error), kOk);
}

TEST_F(Connection, ALostConnection_KeepsTheSubscriptions_RefusesCalls_AndTheRestoreSendsTheSignalsValue)
{
    TobiiResearchEyeTracker* h = open_default();
    Seen seen;
    subscribe_all(h, seen);
    const auto ignore = [](TobiiResearchGazeData*, void*) {};
    // A second gaze subscriber with its own callback, which makes five subscriptions in all.
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(h, ignore, nullptr), kOk);

    tobii_sim::disconnect(0);
    tobii_sim::disconnect(0);  // lost already: nothing more
    EXPECT_FALSE(tobii_sim::connected(0));
    // deliver_gaze returns how many callbacks it reached, and it reaches none while the connection
    // is lost.
    EXPECT_EQ(tobii_sim::deliver_gaze(0, TobiiResearchGazeData{}), 0u);
    // The four subscriptions from subscribe_all plus the extra gaze one all survive the loss.
    EXPECT_EQ(tobii_sim::total_subscriptions(), 5u);
    float hz = 0.0f;
    EXPECT_EQ(tobii_research_get_gaze_output_frequency(h, &hz), TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE);
    EXPECT_EQ(tobii_research_subscribe_to_eye_openness(h, [](TobiiResearchEyeOpennessData*, void*) {}, nullptr),
              TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE);
    // A lost tracker is not found by a search.
    EXPECT_TRUE(search().empty());
    EXPECT_EQ(tobii_research_unsubscribe_from_gaze_data(h, ignore), kOk) << "unsubscribing needs no device";

    tobii_sim::restore_connection(0);
    EXPECT_TRUE(tobii_sim::connected(0));
    // The extra gaze subscriber was removed while lost, so only on_gaze is reached.
    EXPECT_EQ(tobii_sim::deliver_gaze(0, TobiiResearchGazeData{}), 1u);
    EXPECT_EQ(tobii_research_get_gaze_output_frequency(h, &hz), kOk);
    // The restore sends the notification and then the signal's value as "restored". No gaze
    // arrives while lost because delivery reached no one.
    EXPECT_EQ(seen.all(), (std::vector<std::string>{"lost", "restored", "signal restored", "gaze"}));
    unsubscribe_all(h);
}

TEST_F(Connection, ConfiguredLosses_ArePlayedFromTheFirstSubscription_AndTheStreamsComeBack)
{
    // Two losses: one at 300 ms lasting 100 ms, and one at 800 ms lasting 50 ms, counted from the
    // first subscription.
    ASSERT_TRUE(tobii_sim::configure_json(
        R"({"trackers": [{"connection_losses": [{"at_ms": 300, "for_ms": 100}, {"at_ms": 800, "for_ms": 50}]}]})"));
    tobii_sim::set_automatic_streams(true);
    TobiiResearchEyeTracker* h = open_default();
    Seen seen;
    subscribe_all(h, seen);
    // Waits until both restores have happened and gaze has resumed after the second.
    ASSERT_TRUE(eventually([&] { return seen.count("restored") == 2 && seen.all().back() == "gaze"; }));
    unsubscribe_all(h);

    // Gaze before, between and after the losses, none while lost (the
    // signal's initial value and its changes come whenever they come).
    std::vector<std::string> order;
    // Drops the signal's initial and changed values and collapses runs of the same item, so a
    // stretch of gaze samples counts as one.
    for (const std::string& item : seen.all())
        if (item != "signal initial" && item != "signal changed" && (order.empty() || order.back() != item))
            order.push_back(item);
    EXPECT_EQ(order, (std::vector<std::string>{"gaze", "lost", "restored", "signal restored", "gaze", "lost",
                                               "restored", "signal restored", "gaze"}));
}

TEST_F(Connection, DisconnectForGood_CannotBeRestored)
{
    TobiiResearchEyeTracker* h = open_default();
    Seen seen;
    ASSERT_EQ(tobii_research_subscribe_to_notifications(h, on_notification, &seen), kOk);
    // Unlike disconnect, this cannot be undone by the restore that follows.
    tobii_sim::disconnect_for_good(0);
    tobii_sim::restore_connection(0);
    EXPECT_FALSE(tobii_sim::connected(0));
    // Disconnecting for good drops every subscription.
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
    // Not even a lost-connection notification reaches the subscriber.
    EXPECT_TRUE(seen.all().empty());
}

TEST_F(Connection, StreamErrorsAndFrequencyChanges_ReachTheirSubscribers)
{
    TobiiResearchEyeTracker* h = open_default();
    Seen seen;
    subscribe_all(h, seen);
    // One stream-error subscriber, so the error reaches one callback.
    EXPECT_EQ(tobii_sim::deliver_stream_error(0, TOBII_RESEARCH_STREAM_ERROR_TOO_MANY_SUBSCRIBERS,
                                              TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_GAZE_DATA, "full"),
              1u);
    // 60 Hz differs from the current frequency, so one notification is sent.
    EXPECT_EQ(tobii_research_set_gaze_output_frequency(h, 60.0f), kOk);
    EXPECT_EQ(tobii_research_set_gaze_output_frequency(h, 60.0f), kOk);  // unchanged: no notification
    EXPECT_EQ(seen.all(), (std::vector<std::string>{"error 3 from 2: full", "frequency 60"}));

    // With automatic streams the stream thread sends it.
    tobii_sim::set_automatic_streams(true);
    EXPECT_EQ(tobii_research_set_gaze_output_frequency(h, 250.0f), kOk);
    // The stream thread sends the notification, so the test waits for it. The count of 1 also
    // checks that it is sent only once.
    EXPECT_TRUE(eventually([&] { return seen.count("frequency 250") == 1; }));
    unsubscribe_all(h);
}

// ---- Licences ------------------------------------------------------------------

TobiiResearchLicenseValidationResult apply(TobiiResearchEyeTracker* h, const std::string& content)
{
    // The key pointers and their sizes are parallel arrays, one entry per licence.
    const void* keys[] = {content.data()};
    size_t sizes[] = {content.size()};
    // Prefilled with UNKNOWN, so a result that is never written shows up.
    TobiiResearchLicenseValidationResult result = TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_UNKNOWN;
    // The last argument is the number of licences in the arrays.
    EXPECT_EQ(tobii_research_apply_licenses(h, keys, sizes, &result, 1), kOk);
    return result;
}

TEST_F(Connection, ALicensedStream_IsRefusedUntilItsKeyIsApplied_AndAgainOnceCleared)
{
    ASSERT_TRUE(tobii_sim::configure_json(
        R"({"trackers": [{"license_required": {"key": "lab-key", "streams": ["gaze"]}}]})"));
    tobii_sim::set_automatic_streams(false);
    TobiiResearchEyeTracker* h = open_default();
    const auto ignore = [](TobiiResearchGazeData*, void*) {};
    const auto ignore_openness = [](TobiiResearchEyeOpennessData*, void*) {};
    // gaze is listed under the licence's streams, so subscribing is refused until the key is
    // applied.
    EXPECT_EQ(tobii_research_subscribe_to_gaze_data(h, ignore, nullptr), TOBII_RESEARCH_STATUS_SE_INSUFFICIENT_LICENSE);
    EXPECT_EQ(tobii_research_subscribe_to_eye_openness(h, ignore_openness, nullptr), kOk) << "not licensed";

    // A prefix of the key is not the key: it is rejected as tampered.
    EXPECT_EQ(apply(h, "lab-ke"), TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_TAMPERED);
    EXPECT_EQ(tobii_research_subscribe_to_gaze_data(h, ignore, nullptr), TOBII_RESEARCH_STATUS_SE_INSUFFICIENT_LICENSE);

    const std::string wrong = "other", right = "lab-key";
    // Two keys in one call. The results come back per key, in the same order.
    const void* keys[] = {wrong.data(), right.data()};
    size_t sizes[] = {wrong.size(), right.size()};
    TobiiResearchLicenseValidationResult results[2] = {};
    ASSERT_EQ(tobii_research_apply_licenses(h, keys, sizes, results, 2), kOk);
    EXPECT_EQ(results[0], TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_TAMPERED);
    EXPECT_EQ(results[1], TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_OK);
    EXPECT_TRUE(tobii_sim::licensed(0));
    EXPECT_EQ(tobii_research_subscribe_to_gaze_data(h, ignore, nullptr), kOk);
    EXPECT_EQ(tobii_research_unsubscribe_from_gaze_data(h, ignore), kOk);

    // Clearing removes the applied key, so the licensed stream is refused again.
    EXPECT_EQ(tobii_research_clear_applied_licenses(h), kOk);
    EXPECT_EQ(tobii_research_subscribe_to_gaze_data(h, ignore, nullptr), TOBII_RESEARCH_STATUS_SE_INSUFFICIENT_LICENSE);
    // A null key array is refused as an invalid parameter.
    EXPECT_EQ(tobii_research_apply_licenses(h, nullptr, sizes, results, 1), TOBII_RESEARCH_STATUS_INVALID_PARAMETER);
    // Removes the eye openness subscription made at the start.
    EXPECT_EQ(tobii_research_unsubscribe_from_eye_openness(h, ignore_openness), kOk);
}

TEST_F(Connection, ATrackerWithoutAKey_ValidatesNoLicence)
{
    TobiiResearchEyeTracker* h = open_default();
    // A tracker without license_required has no key, so no content validates, not even an empty
    // one.
    EXPECT_EQ(apply(h, ""), TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_TAMPERED);
    EXPECT_EQ(apply(h, "anything"), TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_TAMPERED);
}

}  // namespace
}  // namespace sim_test
