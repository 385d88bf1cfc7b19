// TobiiPro_Task: the analog-input task bound to one eye tracker (INTERFACE
// DRAFT: the task's owner completes the thread comment and the definitions).
#pragma once

#include "AIBlob.h"
#include "adaptor/TobiiPro_Tracker.h"
#include "framework/AITask.h"
#include "framework/Timer.h"
#include "platform/Lock.h"
#include "tobii_research.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class TobiiPro_Task : public AITask {
public:
    TobiiPro_Task(TobiiPro_Tracker& tracker, size_t id);
    ~TobiiPro_Task() override;

    // Startable
    void start() override;
    void stop() override;

    // StartableEx / AITask read-out
    void flushdata(size_t n) override;
    void trigger(size_t) override;
    size_t getdata(double* data, size_t capacity, size_t wanted, GetDataInfo* info, void*) override;
    size_t peekdata(double* data, size_t count, void*) override;
    size_t samplesAcquired() override;
    size_t samplesAvailable() override;
    size_t flushmarker() override;
    size_t frontmarker() override;
    size_t backmarker() override;
    size_t peekfront(double* data, size_t count, void*) override;
    size_t getback(double* data, size_t count, void*) override;
    size_t getsample(double* values, size_t count, void*) override;

    // Setable
    void set(const CStringEx& name, Property value) override;
    Property get(const CStringEx& name, bool flag) override;

    // SDK callbacks; user_data is the task.
    static void gaze_data_callback(TobiiResearchGazeData* packet, void* user_data);
    static void eye_openness_callback(TobiiResearchEyeOpennessData* packet, void* user_data);
    static void external_signal_callback(TobiiResearchExternalSignalData* packet, void* user_data);

protected:
    void attach_to_server();
    void detach_from_server();
    void update_data();
    void update_gaze_data(TobiiResearchGazeData* packet);
    void update_eye_openness(TobiiResearchEyeOpennessData* packet);
    void update_external_signal(TobiiResearchExternalSignalData* packet);
    void grabSample(bool wait) override;

    platform::Lock lock;
    TobiiPro_Tracker& tracker;
    std::unique_ptr<AIBlob<float, std::vector>> buffer;
    TobiiResearchEyeTracker* eyetracker = nullptr;
    TobiiResearchGazeData gaze_data{};
    TobiiResearchEyeOpennessData eye_openness_data{};
    TobiiResearchExternalSignalData external_signal_data{};
    bool gaze_wanted = false;
    bool eye_openness_wanted = false;
    bool external_signal_wanted = false;
    Timer clock{Timer::Milliseconds};
    size_t ticks = 0;
    size_t phase = 0;
    size_t period = 0;
    std::unique_ptr<float[]> latest;
    std::atomic<size_t> packet_count{0};
};
