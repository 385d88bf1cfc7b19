// ConnectionLog: the plug-in's records of lost and restored connections and
// stream errors, read from a task's event log into the summary's and the
// metadata's words.
#include "recording/ConnectionEvents.h"

#include "framework/AITask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavrel::cli::ConnectionLog;

// A task that has nothing but its event log.
class LogOnlyTask : public AITask {
public:
    LogOnlyTask() : AITask(1) {}
    size_t getsample(double*, size_t, void*) override { return 0; }
    void flushdata(size_t) override {}
    void trigger(size_t) override {}
    size_t getdata(double*, size_t, size_t, GetDataInfo*, void*) override { return 0; }
    size_t peekdata(double*, size_t, void*) override { return 0; }
    size_t samplesAcquired() override { return 0; }
    size_t samplesAvailable() override { return 0; }
    size_t flushmarker() override { return 0; }
    size_t frontmarker() override { return 0; }
    size_t backmarker() override { return 0; }
    size_t peekfront(double*, size_t, void*) override { return 0; }
    size_t getback(double*, size_t, void*) override { return 0; }
};

struct Record {
    const char* label;
    size_t sample;
    int code;
    int value;  // 0 subscription refused, 1 notification, 2 stream error
};

TEST(ConnectionLog, ReadsLossesRestoresAndStreamErrorsInOrderAndPassesOverOtherRecords)
{
    const Record lost{"lost", 30, 0, 1}, restored{"restored", 70, 1, 1}, lost_again{"lost", 120, 0, 1};
    const Record refused{"refused (x, code: 218)", 0, 218, 0}, error{"Stream error of M from gaze data", 5, 1, 2};
    const struct {
        const char* name;
        std::vector<Record> records;
        std::string text;
        bool any_loss;
        std::string json;
    } cases[] = {
        {"nothing of the device", {refused}, "", false, "[]"},
        {"lost and restored", {lost, restored}, "lost at 0.300 s, restored at 0.700 s", true,
         R"([{"event":"lost","at_s":0.3},{"event":"restored","at_s":0.7}])"},
        {"lost again at the end", {lost, restored, error, lost_again},
         "lost at 0.300 s, restored at 0.700 s; lost at 1.200 s (not restored)", true,
         R"([{"event":"lost","at_s":0.3},{"event":"restored","at_s":0.7},{"event":"lost","at_s":1.2}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogOnlyTask task;
        for (const Record& r : c.records)
            task.eventmarker(CStringEx(r.label), 0.0, r.sample, r.code, r.value);
        ConnectionLog log(10);
        log.read(task);
        EXPECT_EQ(log.connection_text(), c.text);
        EXPECT_EQ(log.any_loss(), c.any_loss);
        EXPECT_EQ(log.connection_json().dump(), c.json);
        EXPECT_TRUE(log.read(task).empty()) << "a record is read once";
    }
}

TEST(ConnectionLog, GivesEachStreamErrorWithItsTime)
{
    LogOnlyTask task;
    task.eventmarker(CStringEx("Stream error of M from gaze data: insufficient license"), 0.0, 12, 1, 2);
    ConnectionLog log(10);
    log.read(task);
    EXPECT_EQ(log.stream_error_lines(),
              std::vector<std::string>{"0.120 s: Stream error of M from gaze data: insufficient license"});
    EXPECT_EQ(log.stream_errors_json().dump(),
              R"([{"at_s":0.12,"message":"Stream error of M from gaze data: insufficient license"}])");
    EXPECT_FALSE(log.any_loss());
}

}  // namespace
