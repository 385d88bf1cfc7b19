// Stress: three simulated trackers streaming at 1200 Hz on their own threads,
// three tasks per board, the real software timer on the real clock, and a host
// that creates, re-sources, starts, reads, flushes, stops and deletes tasks in
// a fixed number of rounds chosen by a seeded generator. Meant for the
// sanitizers (ThreadSanitizer above all) as much as for its own checks: every
// read delivers whole frames, a run read to its end without a flush delivers
// every frame it acquired, and at the end nothing is left subscribed,
// registered with the timer or unfreed.
#include "AdaptorTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace adaptor_test {
namespace {

constexpr size_t kTrackers = 3;
constexpr size_t kTasksPerBoard = 3;
constexpr int kRounds = 1000;
constexpr float kFrequency = 1200.0f;

// Every source id a channel can carry.
const double kSourceIds[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// One task slot of a board, as the host keeps track of it.
struct Slot {
    CStringEx board;
    size_t id = 0;
    AITask* task = nullptr;
    size_t channels = 0;
    bool flushed = false;  // the current run lost frames to a flush
    size_t frames_read = 0;  // frames of the current run read so far
};

class Host {
public:
    Host(DaqAdaptor& adaptor, uint32_t seed) : adaptor(adaptor), random(seed) {}

    void act(Slot& slot)
    {
        if (!slot.task) {
            create(slot);
            return;
        }
        switch (pick(8)) {
        case 0: delete_task(slot); break;
        case 1: resource(slot); break;
        case 2: start(slot); break;
        case 3: stop(slot); break;
        case 4: flush(slot); break;
        case 5: peek(slot); break;
        default: read(slot); break;
        }
    }

    void delete_task(Slot& slot)
    {
        adaptor.DeleteAITask(slot.board, slot.id);
        slot.task = nullptr;
        slot.channels = 0;
    }

    size_t runs_checked = 0;
    size_t frames_checked = 0;
    size_t packets = 0;  // gaze packets the peeked tasks had received, summed

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    void create(Slot& slot)
    {
        adaptor.CreateAITask(slot.board, slot.id);
        slot.task = adaptor.GetAITask(slot.board, slot.id);
        slot.task->set("SampleRate", Property(pick(2) ? 1000.0 : 500.0));
        resource(slot);
    }

    // A new channel list of 1 to 4 channels; refused while the task runs.
    void resource(Slot& slot)
    {
        const size_t n = 1 + pick(4);
        std::vector<double> numbers(3 * n);
        for (size_t i = 0; i < n; ++i) {
            numbers[i] = kSourceIds[pick(std::size(kSourceIds))];
            numbers[n + i] = 0.0;
            numbers[2 * n + i] = 1.0;
        }
        try {
            slot.task->set("Source", Property(CStringEx(), numbers, n, 3));
            slot.channels = n;
        } catch (const daq_error& e) {
            EXPECT_TRUE(slot.task->running()) << e.what();
            EXPECT_EQ(std::string(e.what()), "Source: Property can not be set while Running is set to 'On'.");
        }
    }

    void start(Slot& slot)
    {
        if (slot.task->running())
            return;
        slot.task->start();
        slot.flushed = false;
        slot.frames_read = 0;
    }

    // Stops, then reads the run to its end: without a flush, every frame the
    // run acquired is delivered exactly once.
    void stop(Slot& slot)
    {
        if (!slot.task->running())
            return;
        slot.task->stop();
        while (read(slot) > 0) {
        }
        if (!slot.flushed) {
            EXPECT_EQ(slot.frames_read, slot.task->samplesAcquired());
            ++runs_checked;
        }
    }

    void flush(Slot& slot)
    {
        slot.task->flushmarker();
        slot.task->flushdata(1);
        slot.flushed = true;
    }

    void peek(Slot& slot)
    {
        std::vector<double> values(slot.channels * 8);
        const size_t peeked = slot.task->peekdata(values.data(), values.size(), nullptr);
        EXPECT_EQ(peeked % slot.channels, 0u);
        EXPECT_EQ(slot.task->getsample(values.data(), values.size(), nullptr), slot.channels);
        packets += static_cast<size_t>(slot.task->get("PacketCount", false).number());
    }

    // One read of up to 64 frames; returns the frames read.
    size_t read(Slot& slot)
    {
        if (slot.channels == 0)
            return 0;
        slot.task->samplesAvailable();  // brings the buffer up to date, racing the timer's grab
        std::vector<double> chunk(slot.channels * 64);
        const size_t got = slot.task->getdata(chunk.data(), chunk.size(), chunk.size(), nullptr, nullptr);
        EXPECT_EQ(got % slot.channels, 0u) << "a frame was cut";
        EXPECT_LE(got, chunk.size());
        const size_t frames = got / slot.channels;
        slot.frames_read += frames;
        frames_checked += frames;
        return frames;
    }

    DaqAdaptor& adaptor;
    std::mt19937 random;
};

TEST(Stress, TrackersAt1200Hz_SeveralTasksEach_HostChurnsTasks_NothingLostLeakedOrLeftBehind)
{
    tobii_sim::SimConfig config;
    for (size_t i = 0; i < kTrackers; ++i) {
        tobii_sim::TrackerConfig tracker = tobii_sim::default_tracker(i);
        tracker.gaze_output_frequency = kFrequency;
        config.trackers.push_back(tracker);
    }
    tobii_sim::configure(config);
    tobii_sim::set_automatic_streams(true);

    {
        const auto adaptor = create_object();
        ASSERT_TRUE(adaptor->active());
        std::vector<Slot> slots;
        for (size_t board = 0; board < kTrackers; ++board)
            for (size_t id = 1; id <= kTasksPerBoard; ++id)
                slots.push_back(Slot{CStringEx(std::to_string(board)), id});

        Host host(*adaptor, 20261212u);
        for (int round = 0; round < kRounds; ++round) {
            for (Slot& slot : slots)
                host.act(slot);
            // Lets the trackers' threads and the timer's thread run between rounds.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::printf("rounds %d, runs checked %zu, frames read %zu, gaze packets seen %zu\n", kRounds,
                    host.runs_checked, host.frames_checked, host.packets);
        EXPECT_GT(host.runs_checked, 10u);
        EXPECT_GT(host.frames_checked, 100u);
        EXPECT_GT(host.packets, 0u) << "the trackers' streams never reached a task";

        // Half the tasks go by DeleteAITask, the rest with the adaptor.
        for (size_t i = 0; i < slots.size(); i += 2)
            if (slots[i].task)
                host.delete_task(slots[i]);
    }
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
    EXPECT_EQ(quillbase::test::registered_software_timers(), 0u);
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);
    tobii_sim::reset();
}

}  // namespace
}  // namespace adaptor_test
