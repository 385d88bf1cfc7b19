// Fuzz target: `set` and `get` of any property value on a task, through the
// plug-in's public interface. The plug-in is loaded the way a host loads it
// (the shared library by path, its one export CreateObject); automatic
// streams are off, and packets are delivered by hand between the calls.
//
// The input is a script: its first choice is the board (one with every
// stream, one with gaze only), then each step sets, gets or peeks a property (a known
// name or any text) with a value of any type and shape (dimensions that do
// not match the lists included, as a careless host might send), or delivers
// one packet of each stream and reads the newest sample.
//
// Every refusal must be a daq_error; any other exception escaping the plug-in
// is a finding (it aborts). After the task is deleted nothing may be left
// subscribed or unfreed at the SDK.
#include "host/PluginLoader.h"
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"
#include "framework/daq_error.h"
#include "tobii_research.h"
#include "tobii_research_sim.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kNames[] = {"SampleRate", "Source", "GazeOutputFrequency", "EyeTrackingMode",
                              "CalibrationData", "PacketCount", "samplerate", "SOURCE", ""};
const char* const kTexts[] = {"Default", "Human", "Infant", "", "120", "default", "Default\0x"};
const double kNumbers[] = {0.0, 1.0, -1.0, 2.0, 10.0, 11.0, 12.0, 20.0, 100.0, 120.0, 250.0, 500.0, 600.0,
                           1000.0, 1200.0, 1001.0, 0.5, 1e-300, 1e300, -1e300, 255.0, 256.0, 4294967295.0,
                           9007199254740993.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
const size_t kDimensions[] = {0, 1, 2, 3, 4, 5, 11, 12, 64, std::numeric_limits<size_t>::max(),
                              std::numeric_limits<size_t>::max() / 2 + 1, size_t(1) << 32};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "task_property_fuzz: %s\n", what.c_str());
    std::abort();
}

template <class T, size_t N>
const T& pick(FuzzedDataProvider& in, const T (&choices)[N])
{
    return choices[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

CStringEx name_of(FuzzedDataProvider& in)
{
    if (in.ConsumeBool())
        return CStringEx(pick(in, kNames));
    return CStringEx(in.ConsumeRandomLengthString(24));
}

double number_of(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: return pick(in, kNumbers);
    case 1: return static_cast<double>(in.ConsumeIntegralInRange(-2, 300));
    default: return in.ConsumeFloatingPoint<double>();
    }
}

Property value_of(FuzzedDataProvider& in)
{
    Property p;
    p.type = static_cast<Property::Type>(in.ConsumeIntegralInRange<int32_t>(0, 3));  // 3: no such type
    const bool consistent = in.ConsumeBool();
    const size_t rows = consistent ? in.ConsumeIntegralInRange<size_t>(0, 13) : pick(in, kDimensions);
    const size_t cols = consistent ? in.ConsumeIntegralInRange<size_t>(0, 4) : pick(in, kDimensions);
    p.rows = rows;
    p.cols = cols;
    const size_t count = consistent && rows * cols <= 52 ? rows * cols : in.ConsumeIntegralInRange<size_t>(0, 16);
    if (in.ConsumeBool() || p.type == Property::Numeric) {
        for (size_t i = 0; i < count; ++i)
            p.numbers.push_back(number_of(in));
    } else {
        for (size_t i = 0; i < count; ++i)
            p.strings.push_back(in.ConsumeBool() ? CStringEx(pick(in, kTexts)) : CStringEx(in.ConsumeRandomLengthString(16)));
    }
    p.flag = in.ConsumeBool();
    return p;
}

// A value the task makes itself (not one a set stored, which the host shaped)
// is whole: its lists are as long as its shape says.
void check_shape(const Property& p, const CStringEx& name)
{
    if (name != "PacketCount" && name != "CalibrationData")
        return;
    const bool numeric_ok = p.type == Property::Numeric && p.numbers.size() == p.rows * p.cols && p.strings.empty();
    const bool string_ok = p.type == Property::String && p.strings.size() == p.rows * p.cols && p.numbers.empty();
    const bool array_ok = p.type == Property::StringArray && p.strings.size() == p.rows * p.cols && p.numbers.empty();
    const bool empty = p.rows * p.cols == 0 && p.numbers.empty() && p.strings.empty();
    if (!(numeric_ok || string_ok || array_ok || empty))
        fail("get(\"" + std::string(name) + "\") gave a value whose lists do not match its shape");
}

TobiiResearchGazeData gaze_packet(FuzzedDataProvider& in)
{
    TobiiResearchGazeData g{};
    for (TobiiResearchEyeData* eye : {&g.left_eye, &g.right_eye}) {
        eye->gaze_point.position_on_display_area = {static_cast<float>(number_of(in)), static_cast<float>(number_of(in))};
        eye->gaze_point.validity = in.ConsumeBool() ? TOBII_RESEARCH_VALIDITY_VALID : TOBII_RESEARCH_VALIDITY_INVALID;
        eye->pupil_data = {static_cast<float>(number_of(in)), eye->gaze_point.validity};
    }
    return g;
}

// Board 0 offers every stream, board 1 gaze only (so that sources it lacks
// are refused), at other frequencies and modes.
tobii_sim::SimConfig world()
{
    tobii_sim::SimConfig config = tobii_sim::default_config();
    tobii_sim::TrackerConfig gaze_only = tobii_sim::default_tracker(1);
    gaze_only.capabilities = TOBII_RESEARCH_CAPABILITIES_HAS_GAZE_DATA;
    gaze_only.gaze_output_frequencies = {60.0f, 300.0f};
    gaze_only.gaze_output_frequency = 60.0f;
    gaze_only.eye_tracking_modes = {"Default"};
    gaze_only.eye_tracking_mode = "Default";
    config.trackers.push_back(gaze_only);
    return config;
}

struct Device {
    tobii_sim::TrackerConfig config;
    TobiiResearchEyeTracker* handle = nullptr;  // the fuzzer's own, to put the device back
    std::vector<uint8_t> calibration;
};

struct Host {
    std::unique_ptr<tavrel::cli::Plugin> plugin;
    std::vector<Device> devices;
    size_t next_task = 1;
};

Host& host()
{
    static Host h;
    return h;
}

// Settings live on the device and would carry over from one input to the next.
void restore_device(Device& d)
{
    tobii_research_set_gaze_output_frequency(d.handle, d.config.gaze_output_frequency);
    tobii_research_set_eye_tracking_mode(d.handle, d.config.eye_tracking_mode.c_str());
    TobiiResearchCalibrationData record{d.calibration.data(), d.calibration.size()};
    tobii_research_apply_calibration_data(d.handle, &record);
}

void step(FuzzedDataProvider& in, AITask& task, size_t tracker)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {
        const CStringEx name = name_of(in);
        task.set(name, value_of(in));
        break;
    }
    case 1: {
        const CStringEx name = name_of(in);
        check_shape(task.get(name, in.ConsumeBool()), name);
        break;
    }
    case 2: {
        const CStringEx name = name_of(in);
        check_shape(task.peek(name), name);
        break;
    }
    default: {
        tobii_sim::deliver_gaze(tracker, gaze_packet(in));
        TobiiResearchEyeOpennessData openness{};
        openness.left_eye_openness_value = static_cast<float>(number_of(in));
        openness.left_eye_validity = TOBII_RESEARCH_VALIDITY_VALID;
        tobii_sim::deliver_eye_openness(tracker, openness);
        TobiiResearchExternalSignalData signal{};
        signal.value = in.ConsumeIntegral<uint32_t>();
        tobii_sim::deliver_external_signal(tracker, signal);
        double values[64];
        task.getsample(values, 64, nullptr);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const tobii_sim::SimConfig config = world();
    tobii_sim::configure(config);
    tobii_sim::set_automatic_streams(false);
    Host& h = host();
    for (size_t i = 0; i < config.trackers.size(); ++i) {
        Device d{config.trackers[i], nullptr, tobii_sim::calibration_data(i)};
        if (tobii_research_get_eyetracker(d.config.address.c_str(), &d.handle) != TOBII_RESEARCH_STATUS_OK)
            fail("a simulated tracker cannot be opened");
        h.devices.push_back(d);
    }
    h.plugin = std::make_unique<tavrel::cli::Plugin>(tavrel::cli::Plugin::default_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Host& h = host();
    DaqAdaptor& adaptor = h.plugin->adaptor();
    FuzzedDataProvider in(data, size);
    const size_t tracker = in.ConsumeIntegralInRange<size_t>(0, h.devices.size() - 1);
    const CStringEx board(std::to_string(tracker));
    const size_t id = h.next_task++;
    restore_device(h.devices[tracker]);
    if (!adaptor.CreateAITask(board, id))
        fail("CreateAITask refused a simulated board");
    AITask* task = adaptor.GetAITask(board, id);
    if (!task)
        fail("GetAITask lost the task");

    for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) {
        try {
            step(in, *task, tracker);
        } catch (const daq_error& e) {
            if (e.what()[0] == '\0')
                fail("a daq_error without a message");
        }
    }
    adaptor.DeleteAITask(board, id);
    if (tobii_sim::total_subscriptions() != 0)
        fail("the deleted task left subscriptions");
    if (tobii_sim::outstanding_allocations() != 0)
        fail("SDK allocations left unfreed");
    return 0;
}
