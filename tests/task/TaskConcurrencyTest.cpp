// TobiiPro_Task under real concurrency: SDK threads delivering packets as fast
// as they can, the real software timer grabbing on the real clock, and the
// host reading all the while. Meant for ThreadSanitizer as much as for its
// own checks: no frame may mix fields of two packets, none may be lost or
// duplicated.
#include "TaskFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr float kLargestExact = 16777215.0f;  // 2^24 - 1: every whole number below is a float

// Channel layout of the test: four gaze fields, the two eye-openness values,
// the external signal.
const std::vector<SourceRow> kChannels = {{2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {7, 0, 1},
                                          {6, 0, 1}, {11, 0, 1}, {12, 0, 1}};
constexpr size_t kFrame = 7;

// Checks one frame against the packets that could have made it and against
// the frame before it (sequence numbers never go back).
struct FrameChecker {
    size_t frames = 0;
    size_t torn = 0;
    size_t backwards = 0;
    double gaze = 0, openness = 0, signal = 0;

    void check(const double* f)
    {
        ++frames;
        if (f[1] != f[0] || f[2] != f[0] || f[3] != f[0] || f[5] != f[4])
            ++torn;
        if (f[0] < gaze || f[4] < openness || f[6] < signal)
            ++backwards;
        gaze = f[0];
        openness = f[4];
        signal = f[6];
    }
};

TEST_F(DeviceTest, Concurrency_PacketsGrabsAndReadsTogether_EveryFrameIsWholeAndNoneIsLost)
{
    auto task = make_task();
    task->set("SampleRate", Property(500.0));  // period 2: the phase matters
    task->set("Source", source(kChannels));
    task->start();

    std::atomic<bool> done{false};
    std::thread gaze_thread([&] {
        float n = 1;
        while (!done.load(std::memory_order_relaxed)) {
            tobii_sim::deliver_gaze(0, gaze_packet(n));
            n = std::min(n + 1, kLargestExact);
        }
    });
    std::thread other_thread([&] {
        float m = 1;
        uint32_t k = 1;
        while (!done.load(std::memory_order_relaxed)) {
            tobii_sim::deliver_eye_openness(0, openness_packet(m, m));
            tobii_sim::deliver_external_signal(0, signal_packet(k));
            m = std::min(m + 1, kLargestExact);
            k = std::min<uint32_t>(k + 1, 16777215u);
        }
    });

    FrameChecker checker;
    std::vector<double> chunk(kFrame * 64);
    double sample[kFrame];
    const auto read_available = [&] {
        const size_t got = task->getdata(chunk.data(), chunk.size(), SIZE_MAX, nullptr, nullptr);
        EXPECT_EQ(got % kFrame, 0u);
        for (size_t i = 0; i + kFrame <= got; i += kFrame)
            checker.check(&chunk[i]);
        return got;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        task->samplesAvailable();  // brings the buffer up to date, racing the timer's grab
        while (read_available() > 0) {
        }
        EXPECT_EQ(task->getsample(sample, kFrame, nullptr), kFrame);
        EXPECT_EQ(sample[1], sample[0]);
        std::this_thread::yield();
    }
    done.store(true);
    gaze_thread.join();
    other_thread.join();

    task->stop();
    while (read_available() > 0) {
    }
    EXPECT_EQ(checker.torn, 0u);
    EXPECT_EQ(checker.backwards, 0u);
    EXPECT_GT(checker.frames, 100u);
    EXPECT_GT(checker.gaze, 1.0);  // the packets did reach the frames
    EXPECT_EQ(checker.frames, task->samplesAcquired());
    const size_t ticks = task->ticks_now();
    EXPECT_EQ(checker.frames, (ticks + 1) / 2);  // ceil(ticks / period)
}

// Aligned frames with SDK threads at 1200 Hz stamping their packets on the SDK
// clock, the real timer and a host reading: each frame takes each stream from
// one packet (or is stale as a whole), never from after its time, and none is
// lost.
TEST_F(DeviceTest, Concurrency_AlignedFramesWithThreadsAt1200Hz_AreWholeInOrderAndNeverFromTheFuture)
{
    auto task = make_task();
    task->set("TimeAlignment", Property("On"));
    task->set("AlignmentDelay", Property(20.0));
    // left x, left y, right x, gaze age, left and right openness, signal
    task->set("Source", source({{2, 0, 1}, {3, 0, 1}, {7, 0, 1}, {13, 0, 1}, {6, 0, 1}, {11, 0, 1}, {12, 0, 1}}));
    constexpr size_t kWidth = 7;

    std::atomic<bool> done{false};
    const auto at_1200_hz = [&](auto send) {
        return std::thread([&done, send] {
            const auto anchor = std::chrono::steady_clock::now();
            for (uint32_t n = 1; !done.load(std::memory_order_relaxed) && n < 16777215u; ++n) {
                std::this_thread::sleep_until(anchor + std::chrono::microseconds(n * 833));
                int64_t stamp = 0;
                tobii_research_get_system_time_stamp(&stamp);
                send(n, stamp);
            }
        });
    };
    std::thread gaze_thread = at_1200_hz([](uint32_t n, int64_t stamp) {
        TobiiResearchGazeData p = gaze_packet(static_cast<float>(n));
        p.system_time_stamp = stamp;
        tobii_sim::deliver_gaze(0, p);
    });
    std::thread openness_thread = at_1200_hz([](uint32_t n, int64_t stamp) {
        TobiiResearchEyeOpennessData p = openness_packet(static_cast<float>(n), static_cast<float>(n));
        p.system_time_stamp = stamp;
        tobii_sim::deliver_eye_openness(0, p);
    });
    std::thread signal_thread = at_1200_hz([](uint32_t n, int64_t stamp) {
        TobiiResearchExternalSignalData p = signal_packet(n / 100);
        p.system_time_stamp = stamp;
        tobii_sim::deliver_external_signal(0, p);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    task->start();

    size_t frames = 0;
    size_t torn = 0;
    size_t backwards = 0;
    size_t from_the_future = 0;
    double newest_gaze = 0.0;
    std::vector<double> chunk(kWidth * 64);
    const auto read_available = [&] {
        const size_t got = task->getdata(chunk.data(), chunk.size(), SIZE_MAX, nullptr, nullptr);
        for (size_t i = 0; i + kWidth <= got; i += kWidth) {
            const double* f = &chunk[i];
            ++frames;
            const bool gaze_whole = (f[1] == f[0] && f[2] == f[0]) ||
                                    (std::isnan(f[0]) && std::isnan(f[1]) && std::isnan(f[2]));
            const bool openness_whole = f[5] == f[4] || (std::isnan(f[4]) && std::isnan(f[5]));
            torn += gaze_whole && openness_whole ? 0 : 1;
            if (f[0] < newest_gaze)
                ++backwards;
            if (!std::isnan(f[0]))
                newest_gaze = f[0];
            if (f[3] < 0.0)
                ++from_the_future;
        }
        return got;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    double sample[kWidth];
    while (std::chrono::steady_clock::now() < until) {
        task->samplesAvailable();
        while (read_available() > 0) {
        }
        EXPECT_EQ(task->getsample(sample, kWidth, nullptr), kWidth);
        task->get("StreamAges", false);
        task->get("ExternalSignalEvents", false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    task->stop();
    done.store(true);
    gaze_thread.join();
    openness_thread.join();
    signal_thread.join();
    while (read_available() > 0) {
    }

    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_EQ(from_the_future, 0u);
    EXPECT_GT(frames, 100u);
    EXPECT_GT(newest_gaze, 1.0);  // the packets did reach the frames
    EXPECT_EQ(frames, task->samplesAcquired());
    EXPECT_EQ(task->get("DroppedPackets", false).number(), 0.0);
}

}  // namespace
