// Every output format written from one scripted recording and read back by an
// independent reader: the CSV and events by a plain splitter, BIDS by
// bids-validator plus gzip and a JSON parser, XDF by libxdf. What they read
// must equal what the task delivered, frame for frame and event for event,
// missing values (NaN) included.
#include "FormatReaders.h"
#include "outputs/CsvWriter.h"
#include "recording/FrameSink.h"
#include "outputs/OutputFile.h"
#include "recording/Recorder.h"
#include "outputs/RecordingOutputs.h"
#include "framework/AITask.h"
#include "host/ExitCodes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xdf.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrel::cli;
using tavrel::test::number_of;
using tavrel::test::split_table;

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// System time stamp, in microseconds, that the task reports as its time anchor; frame k lies at
// kAnchorUs + k × 5000.
constexpr double kAnchorUs = 5000000123.0;
// UTC seconds reported beside the anchor in the TimeAnchor property.
constexpr double kAnchorUtc = 1797112970.25;
constexpr uint64_t kPeriodMs = 5;
// Must agree with kPeriodMs: 1000 / 5 ms = 200 Hz.
constexpr double kRate = 200.0;

// Channel values: binary fractions (exact in every format, float included),
// and NaN in every 13th frame for the eye channels, the way a blink shows.
double value_of(uint64_t frame, size_t channel, bool eye_channel)
{
    // Frames 5, 18, 31 and so on carry NaN in every channel except external_signal.
    if (eye_channel && frame % 13 == 5)
        return std::nan("");
    // Frame 7 on channel 2 gives 7 × 0.25 + 2 = 3.75; with frames 0 to 399 every value stays a
    // multiple of 0.25, exact even in float.
    return static_cast<double>(frame % 1000) * 0.25 + static_cast<double>(channel);
}

// A task on a hand-driven millisecond clock that delivers frame k at tick
// k x period and answers the run's properties: the time anchor, the
// external-signal changes whose packets have arrived by now (drained by each
// get), and the counters.
class ScriptedRun : public AITask {
public:
    ScriptedRun(std::vector<Channel> list, std::vector<SignalEvent> signal_changes)
        : AITask(1), channels(std::move(list)), pending_events(std::move(signal_changes))
    {
    }

    // Advanced only by the recorder clock's sleep in record() and record_within(), so frames come
    // due as simulated time passes.
    uint64_t now_ms = 0;

    void start() override
    {
        Startable::start();
        // Until start, TimeAnchor answers with an empty Property.
        started = true;
    }
    void stop() override
    {
        // Counted before Startable::stop so that grab still sees running() and the frames due by
        // the final tick are included.
        grab();
        Startable::stop();
    }
    size_t samplesAvailable() override
    {
        grab();
        // Counts frames, not values: acquired and consumed are both frame numbers.
        return static_cast<size_t>(acquired - consumed);
    }
    size_t getdata(double* data, size_t capacity, size_t wanted, GetDataInfo* info, void*) override
    {
        const size_t width = channels.size();
        // wanted and capacity count values, so they are divided by the width: capacity 70 with 7
        // channels allows 10 frames, fewer if fewer are due.
        const uint64_t frames = std::min<uint64_t>(acquired - consumed, std::min(capacity, wanted) / width);
        for (uint64_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < width; ++c)
                data[f * width + c] = value_of(consumed + f, c, channels[c].name != "external_signal");
        if (frames > 0 && info)
            info->spans.emplace_back(consumed, consumed + frames);
        consumed += frames;
        // Returns the number of values written, not frames.
        return static_cast<size_t>(frames * width);
    }
    Property get(const CStringEx& name, bool acknowledge) override
    {
        const std::string n = name;
        if (n == "TimeAnchor")
            return started ? Property(name, std::vector<double>{kAnchorUs, kAnchorUtc}, 1, 2) : Property();
        if (n == "ExternalSignalEvents")
            return drain_events(name);
        if (n == "StreamPackets")
            return Property(name, std::vector<double>{120, 0, 7}, 1, 3);
        if (n == "StaleFrames")
            return Property(name, 2.0);
        if (n == "DroppedPackets")
            return Property(name, 0.0);
        if (n == "TimeAlignment")
            return Property(name, CStringEx("On"));
        if (n == "AlignmentDelay")
            return Property(name, 20.0);
        return AITask::get(name, acknowledge);
    }
    size_t getsample(double*, size_t, void*) override { return 0; }
    void flushdata(size_t) override {}
    void trigger(size_t) override {}
    size_t peekdata(double*, size_t, void*) override { return 0; }
    size_t samplesAcquired() override { return static_cast<size_t>(acquired); }
    size_t flushmarker() override { return 0; }
    size_t frontmarker() override { return 0; }
    size_t backmarker() override { return 0; }
    size_t peekfront(double*, size_t, void*) override { return 0; }
    size_t getback(double*, size_t, void*) override { return 0; }

private:
    void grab()
    {
        // Only while running; acquired is the number of ticks k × 5 ms that lie before now_ms, so
        // now_ms 12 gives (12 + 4) / 5 = 3 frames (ticks 0, 5 and 10).
        if (running())
            acquired = (now_ms + kPeriodMs - 1) / kPeriodMs;
    }
    Property drain_events(const CStringEx& name)
    {
        std::vector<double> stamps, values, types;
        // The task's current time in system microseconds, on the same scale as the events'
        // system_us.
        const double now_us = kAnchorUs + static_cast<double>(now_ms) * 1000.0;
        // Hands out, in order, every pending event stamped at or before now; next_event moves past
        // them, so each is returned exactly once.
        while (next_event < pending_events.size() && pending_events[next_event].system_us <= now_us) {
            stamps.push_back(pending_events[next_event].system_us);
            values.push_back(pending_events[next_event].value);
            types.push_back(static_cast<double>(pending_events[next_event].type));
            ++next_event;
        }
        const size_t n = stamps.size();
        // Column-major n × 3 layout: all stamps, then all values, then all types; with no event
        // due it is 0 × 3 and empty.
        stamps.insert(stamps.end(), values.begin(), values.end());
        stamps.insert(stamps.end(), types.begin(), types.end());
        return Property(name, stamps, n, 3);
    }

    std::vector<Channel> channels;
    std::vector<SignalEvent> pending_events;
    // Index of the first event not yet handed out.
    size_t next_event = 0;
    bool started = false;
    // Frames due so far, set only by grab().
    uint64_t acquired = 0;
    // Frames already handed out by getdata.
    uint64_t consumed = 0;
};

// A sink that keeps every frame number and value in the order delivered, as the reference the
// readers are compared against.
struct CapturingSink : FrameSink {
    size_t width;
    std::vector<uint64_t> numbers;
    std::vector<double> values;
    explicit CapturingSink(size_t w) : width(w) {}
    void frames(const double* data, size_t count, uint64_t first_frame) override
    {
        for (size_t f = 0; f < count; ++f)
            numbers.push_back(first_frame + f);
        values.insert(values.end(), data, data + count * width);
    }
    // Indexes by delivery position; record() asserts that this equals the frame number.
    double at(size_t frame, size_t channel) const { return values[frame * width + channel]; }
};

bool same(double expected, double actual)
{
    // NaN matches only NaN; every other value must match exactly, with no tolerance.
    return (std::isnan(expected) && std::isnan(actual)) || expected == actual;
}

const std::vector<Channel>& test_channels()
{
    // Built once and shared; expect_metadata expects column 4 (right_y) to carry scale 2.0 and
    // column 2 (left_pupil) the unit mm.
    static const std::vector<Channel> list = parse_channels(
        "left_x,left_y,left_pupil,right_x,right_y:0:2,right_validity,external_signal");
    return list;
}

// Signal events: the line's initial value before frame 0 (the first packet
// of the run), pulses far shorter than the 5 ms sample period, and the value
// after a restored connection.
std::vector<SignalEvent> test_events()
{
    // The initial value arrives 2.5 ms before frame 0, so its onset reads as -0.0025 s.
    std::vector<SignalEvent> events{{kAnchorUs - 2500.0, 0.0, SignalEventType::Initial}};
    for (int i = 0; i < 12; ++i) {
        // Pulse i starts at anchor + 100 ms × (i + 1) + 1234 µs: the first starts at anchor +
        // 101234 µs and ends 900 µs later at anchor + 102134 µs.
        const double start = kAnchorUs + 100000.0 * (i + 1) + 1234.0;
        events.push_back({start, 255.0});
        events.push_back({start + 900.0, 0.0});
    }
    // 1 initial + 24 pulse edges + this and the next give 27 events in all.
    events.push_back({kAnchorUs + 1400000.0, 0.0, SignalEventType::Restored});
    // 4000000000 does not fit a 32-bit int, which checks that values are not narrowed on the way
    // out.
    events.push_back({kAnchorUs + 1500000.0, 4000000000.0});
    return events;
}

BoardMetadata test_board()
{
    // expect_metadata checks the serial number and the 120 gaze frequency set here.
    BoardMetadata b;
    b.id = "0";
    b.model = "Tobii Pro Spectrum (simulated)";
    b.serial_number = "TPSS1-1070100";
    b.address = "tobii-prp://TPSS1-1070100";
    b.firmware_version = "2.6.1-sim";
    b.runtime_version = "2.3.0";
    b.gaze_output_frequency = 120.0;
    b.eye_tracking_mode = "Default";
    return b;
}

class FormatRoundTrip : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep runs and tests apart; anything left from before is
        // removed first.
        folder = (fs::temp_directory_path() /
                  ("tavrel-format-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name()))
                     .string();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        // After a failure the folder is left for inspection.
        if (!HasFailure())
            fs::remove_all(folder);
    }
    std::string path(const std::string& name) const { return (fs::path(folder) / name).string(); }

    // Records 2 s at 200 Hz through the outputs of `request`, next to a sink
    // that keeps what the task delivered.
    void record(const OutputRequest& request)
    {
        const std::vector<Channel>& channels = test_channels();
        ScriptedRun task(channels, test_events());
        RecordingOutputs outputs(request, channels, kRate, kPeriodMs);
        outputs.attach(task, test_board());
        std::vector<FrameSink*> sinks = outputs.sinks();
        // The capturing sink goes first, so it receives every frame before the outputs do.
        sinks.insert(sinks.begin(), &delivered);
        // The CSV itself is written as the command writes it, beside the outputs.
        std::optional<OutputFile> csv_file;
        std::optional<CsvWriter> csv;
        // For CSV, the writer is added as a plain extra sink after the outputs.
        if (request.format == OutputFormat::Csv) {
            csv_file.emplace(request.out, Existing::Refuse);
            std::vector<std::string> names;
            for (const Channel& c : channels)
                names.push_back(c.name);
            csv.emplace(csv_file->stream(), names, kPeriodMs);
            csv->write_header();
            sinks.push_back(&*csv);
        }
        Clock::time_point now{};
        RecorderClock clock;
        // A hand-driven clock: each sleep advances both the fake time and the task's now_ms, so 2
        // s of recording takes no real time.
        clock.now = [&now] { return now; };
        clock.sleep = [&](Clock::duration d) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
            now += ms;
            task.now_ms += static_cast<uint64_t>(ms.count());
        };
        RecordingPlan plan;
        plan.channel_count = channels.size();
        plan.period_ms = kPeriodMs;
        plan.seconds = 2.0;
        // The stop request always answers false, so the run ends only at plan.seconds.
        Recorder recorder(task, plan, sinks, [] { return false; }, clock);
        const RecordingResult result = recorder.run();
        RecordingMetadata m;
        m.software_version = "9.8.7";
        m.board = test_board();
        m.sample_rate = kRate;
        m.period_ms = kPeriodMs;
        // Read after the run, once the task has started and the TimeAnchor property answers.
        m.alignment = read_alignment(task);
        m.channels = channels;
        m.counters = read_run_counters(task);
        m.frames = result.frames;
        m.duration_s = result.seconds;
        m.ended = "finished";
        if (csv) {
            // The CSV is flushed and committed before outputs.finish.
            csv->flush();
            csv_file->commit();
        }
        outputs.finish(m);
        // 2 s at 200 Hz is 400 frames, numbered 0 to 399 in order.
        ASSERT_EQ(delivered.numbers.size(), 400u);
        for (size_t i = 0; i < delivered.numbers.size(); ++i)
            ASSERT_EQ(delivered.numbers[i], i);
    }

    // Records as record() does, every file this process writes limited to
    // `limit` bytes (as a disk that fills up right there), and handles a
    // failure as the command does. Returns the note on what was kept.
    std::string record_within(const OutputRequest& request, uint64_t limit)
    {
        const std::vector<Channel>& channels = test_channels();
        ScriptedRun task(channels, test_events());
        RecordingOutputs outputs(request, channels, kRate, kPeriodMs);
        std::optional<OutputFile> csv_file;
        std::optional<CsvWriter> csv;
        if (request.format == OutputFormat::Csv) {
            csv_file.emplace(request.out, Existing::Refuse);
            std::vector<std::string> names;
            for (const Channel& c : channels)
                names.push_back(c.name);
            csv.emplace(csv_file->stream(), names, kPeriodMs);
            csv->write_header();
            // Here the CSV is registered with the outputs rather than added as a bare sink, so a
            // failure is handled for it as for the other files.
            outputs.add_csv(*csv_file, *csv);
        }
        outputs.attach(task, test_board());
        Clock::time_point now{};
        RecorderClock clock;
        clock.now = [&now] { return now; };
        clock.sleep = [&](Clock::duration d) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
            now += ms;
            task.now_ms += static_cast<uint64_t>(ms.count());
        };
        RecordingPlan plan;
        plan.channel_count = channels.size();
        plan.period_ms = kPeriodMs;
        plan.seconds = 2.0;
        // No capturing sink: only the outputs receive frames.
        Recorder recorder(task, plan, outputs.sinks(), [] { return false; }, clock);
        RecordingMetadata m;
        m.software_version = "9.8.7";
        m.board = test_board();
        m.sample_rate = kRate;
        m.period_ms = kPeriodMs;
        m.channels = channels;

        rlimit unlimited{};
        // The current limits are saved so they can be put back after the run.
        getrlimit(RLIMIT_FSIZE, &unlimited);
        // The limit is set only after the signal is ignored, so an oversize write cannot kill the
        // test process.
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        // Only the soft limit changes; the hard limit stays as it was.
        const rlimit limited{static_cast<rlim_t>(limit), unlimited.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
        // The note about kept files is read from what the command prints on standard error.
        testing::internal::CaptureStderr();
        bool failed = false;
        try {
            const RecordingResult result = recorder.run();
            m.frames = result.frames;
            m.ended = "finished";
            try {
                outputs.finish(m);
            } catch (const CommandError& e) {
                failed = true;
                m.ended = "failed";
                m.error = e.what();
                // The run itself succeeded, so the failure lies in the final writes.
                outputs.keep_after_failure(m);
            }
        } catch (const CommandError& e) {
            failed = true;
            // The run failed partway, so the frame count comes from the recorder rather than a
            // result.
            m.frames = recorder.frames();
            m.ended = "failed";
            m.error = e.what();
            outputs.save_after_failure(m);
        }
        const std::string note = testing::internal::GetCapturedStderr();
        // Restored before the expectations so later writes, including gtest's, are not cut short.
        setrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, SIG_DFL);
        EXPECT_TRUE(failed) << "the limit was never reached";
        return note;
    }

    // The kept file of the note whose name holds `part`, with the frames it holds (-1: none).
    static std::pair<std::string, long> kept_frames(const std::string& note, const std::string& part)
    {
        // Matches a note line of the form newline, two spaces, a path containing part and ending
        // in .part, two spaces, and the frame count.
        const std::regex line("\\n  (\\S*" + part + "\\S*\\.part)  ([0-9]+) frames");
        std::smatch m;
        if (!std::regex_search(note, m, line))
            return {"", -1};
        return {m[1].str(), std::stol(m[2].str())};
    }

    // The events file as written beside the samples (or inside the dataset,
    // where BIDS calls the column of the event's kind trial_type).
    void expect_events_file(const std::string& file, const char* type_column = "type")
    {
        const auto rows = split_table(tavrel::test::read_text_file(file), '\t');
        const std::vector<SignalEvent> events = test_events();
        // One header row plus one row per event (27).
        ASSERT_EQ(rows.size(), events.size() + 1);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"onset", "duration", "value", type_column, "system_time_stamp"}));
        for (size_t i = 0; i < events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            ASSERT_EQ(rows[i + 1].size(), 5u);
            // Onset is seconds from the anchor within 0.5 µs: the initial event gives (-2500 µs) /
            // 1e6 = -0.0025 s.
            EXPECT_NEAR(number_of(rows[i + 1][0]), (events[i].system_us - kAnchorUs) / 1e6, 0.5e-6);
            EXPECT_EQ(number_of(rows[i + 1][1]), 0.0);
            // Values compare exactly, so 4000000000 has to survive as written.
            EXPECT_EQ(number_of(rows[i + 1][2]), events[i].value);
            EXPECT_EQ(rows[i + 1][3], signal_event_type_name(events[i].type));
            EXPECT_EQ(number_of(rows[i + 1][4]), events[i].system_us);
        }
        EXPECT_EQ(rows[1][3], "initial");
        // rows[i + 1] holds event i, so rows[26] is event 25, the restored one.
        EXPECT_EQ(rows[events.size() - 1][3], "restored");
    }

    void expect_metadata(const std::string& file, const std::string& format)
    {
        // json::parse throws on malformed input, which fails the test.
        const json m = json::parse(tavrel::test::read_text_file(file));
        EXPECT_EQ(m["schema"], "tavrel-recording");
        EXPECT_EQ(m["format"], format);
        EXPECT_EQ(m["software"]["version"], "9.8.7");
        EXPECT_EQ(m["board"]["serial_number"], "TPSS1-1070100");
        EXPECT_EQ(m["board"]["gaze_output_frequency_hz"], 120.0);
        EXPECT_EQ(m["sample_rate_hz"], kRate);
        EXPECT_EQ(m["time_alignment"]["mode"], "On");
        EXPECT_EQ(m["time_alignment"]["delay_ms"], 20.0);
        EXPECT_EQ(m["time_anchor"]["system_time_stamp_us"], kAnchorUs);
        EXPECT_EQ(m["time_anchor"]["utc"], "2026-12-12T22:02:50.250000Z");
        ASSERT_EQ(m["columns"].size(), test_channels().size());
        EXPECT_EQ(m["columns"][4]["name"], "right_y");
        EXPECT_EQ(m["columns"][4]["scale"], 2.0);
        EXPECT_EQ(m["columns"][2]["unit"], "mm");
        EXPECT_EQ(m["recording"]["frames"], 400);
        // 27 events from test_events.
        EXPECT_EQ(m["recording"]["events"], test_events().size());
        EXPECT_EQ(m["recording"]["ended"], "finished");
        EXPECT_EQ(m["recording"]["packets_received"]["external_signal"], 7.0);
        EXPECT_EQ(m["recording"]["stale_frames"], 2.0);
        EXPECT_EQ(m["recording"]["dropped_packets"], 0.0);
        // Counts read as whole numbers (2, not 2.0).
        for (const json& count : {m["recording"]["stale_frames"], m["recording"]["dropped_packets"],
                                  m["recording"]["packets_received"]["gaze"], m["recording"]["frames"]})
            EXPECT_TRUE(count.is_number_unsigned()) << count.dump();
    }

    std::string folder;
    // Reassigned before each case in the disk-full test so frames from one recording do not mix
    // with the next.
    CapturingSink delivered{test_channels().size()};
};

TEST_F(FormatRoundTrip, CsvEventsAndMetadataReadBackAsDelivered)
{
    OutputRequest request;
    // The format is left at its default; the test then reads run.csv and, beside it,
    // run_events.tsv and run.json.
    request.out = path("run.csv");
    record(request);

    const auto rows = split_table(tavrel::test::read_text_file(path("run.csv")), ',');
    // One header row plus 400 frame rows.
    ASSERT_EQ(rows.size(), delivered.numbers.size() + 1);
    EXPECT_EQ(rows[0][0], "time_ms");
    size_t nans = 0;
    for (size_t f = 0; f < delivered.numbers.size(); ++f) {
        // The time column comes first, then one column per channel.
        ASSERT_EQ(rows[f + 1].size(), test_channels().size() + 1);
        // The time is the whole millisecond offset: frame 3 reads "15".
        ASSERT_EQ(rows[f + 1][0], std::to_string(f * kPeriodMs));
        for (size_t c = 0; c < test_channels().size(); ++c) {
            ASSERT_TRUE(same(delivered.at(f, c), number_of(rows[f + 1][c + 1]))) << "frame " << f << " column " << c;
            nans += std::isnan(delivered.at(f, c)) ? 1 : 0;
        }
    }
    // Guards that the NaN path was exercised at all, as frames 5, 18 and so on should supply.
    EXPECT_GT(nans, 0u);
    expect_events_file(path("run_events.tsv"));
    expect_metadata(path("run.json"), "csv");
    EXPECT_EQ(json::parse(tavrel::test::read_text_file(path("run.json")))["files"],
              json::array({"run.csv", "run_events.tsv"}));
}

TEST_F(FormatRoundTrip, BidsDatasetPassesTheValidatorAndHoldsEveryFrame)
{
    OutputRequest request;
    request.format = OutputFormat::Bids;
    request.out = path("dataset");
    // With these names the files land under sub-01/ses-2/beh and are named
    // sub-01_ses-2_task-reading_run-3_.
    request.bids = BidsNames{"01", "reading", "2", "3"};
    record(request);

    const auto report = tavrel::test::run_bids_validator(path("dataset"));
    // Warnings are allowed and only printed; errors must be zero.
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_EQ(report.errors, 0u) << report.error_text;
    std::cout << "bids-validator: " << report.errors << " errors, " << report.warnings << " warnings\n";

    const std::string stem = path("dataset/sub-01/ses-2/beh/sub-01_ses-2_task-reading_run-3_");
    const std::vector<Channel>& channels = test_channels();
    for (const char* eye : {"left", "right"}) {
        SCOPED_TRACE(eye);
        // left maps to recording-eye1 and right to recording-eye2, each with its own physio file
        // and sidecar.
        const std::string recording = std::string(eye) == "left" ? "recording-eye1" : "recording-eye2";
        const json sidecar = json::parse(tavrel::test::read_text_file(stem + recording + "_physio.json"));
        EXPECT_EQ(sidecar["PhysioType"], "eyetrack");
        EXPECT_EQ(sidecar["RecordedEye"], eye);
        EXPECT_EQ(sidecar["SamplingFrequency"], kRate);
        EXPECT_EQ(sidecar["StartTime"], 0);
        EXPECT_EQ(sidecar["DeviceSerialNumber"], "TPSS1-1070100");
        EXPECT_EQ(sidecar["timestamp"]["Units"], "us");
        // Which delivered channel each column holds: the eye's own, and the
        // channels of no eye.
        const std::vector<std::string> bids_names = {"x_coordinate", "y_coordinate", "pupil_size", "validity"};
        std::vector<size_t> sources;
        std::vector<std::string> expected_columns{"timestamp"};
        for (size_t c = 0; c < channels.size(); ++c) {
            const std::string& name = channels[c].name;
            // A channel belongs to this eye if its name starts with the eye; external_signal goes
            // into both files.
            if (name.rfind(eye, 0) == 0 || name == "external_signal") {
                sources.push_back(c);
                // The part after the first underscore: "right_validity" gives "validity", kept as
                // it is, while x, y and pupil get the BIDS names.
                const std::string what = name.substr(name.find('_') + 1);
                expected_columns.push_back(name == "external_signal" ? name
                                           : what == "x"             ? "x_coordinate"
                                           : what == "y"             ? "y_coordinate"
                                           : what == "pupil"         ? "pupil_size"
                                                                     : what);
            }
        }
        EXPECT_EQ(sidecar["Columns"], json(expected_columns));

        const auto rows = split_table(tavrel::test::gunzip(stem + recording + "_physio.tsv.gz"), '\t');
        // The physio file has no header line, so its rows match the delivered frames one for one.
        ASSERT_EQ(rows.size(), delivered.numbers.size());  // no header line
        for (size_t f = 0; f < rows.size(); ++f) {
            ASSERT_EQ(rows[f].size(), sources.size() + 1) << "frame " << f;
            // Timestamps are system microseconds: frame 2 reads anchor + 10000, exact as a double.
            ASSERT_EQ(number_of(rows[f][0]), kAnchorUs + static_cast<double>(f * kPeriodMs) * 1000.0);
            for (size_t i = 0; i < sources.size(); ++i)
                ASSERT_TRUE(same(delivered.at(f, sources[i]), number_of(rows[f][i + 1])))
                    << "frame " << f << " column " << expected_columns[i + 1] << ": " << rows[f][i + 1];
        }
    }
    expect_events_file(stem + "events.tsv", "trial_type");
    expect_metadata(stem + "tavrel.json", "bids");
    const json description = json::parse(tavrel::test::read_text_file(path("dataset/dataset_description.json")));
    EXPECT_EQ(description["GeneratedBy"][0]["Version"], "9.8.7");
}

TEST_F(FormatRoundTrip, XdfReadByLibxdfHoldsEverySampleEventAndTheStreamMetadata)
{
    OutputRequest request;
    request.format = OutputFormat::Xdf;
    request.out = path("run.xdf");
    record(request);

    Xdf xdf;
    ASSERT_EQ(xdf.load_xdf(path("run.xdf")), 0);
    // Gaze first, markers second.
    ASSERT_EQ(xdf.streams.size(), 2u);
    const Xdf::Stream& gaze = xdf.streams[0];
    const std::vector<Channel>& channels = test_channels();
    EXPECT_EQ(gaze.info.type, "Gaze");
    EXPECT_EQ(gaze.info.channel_format, "double64");
    EXPECT_EQ(gaze.info.nominal_srate, kRate);
    ASSERT_EQ(gaze.info.channel_count, static_cast<int>(channels.size()));
    ASSERT_EQ(gaze.info.channels.size(), channels.size());
    EXPECT_EQ(gaze.info.channels[0].at("label"), "left_x");
    EXPECT_EQ(gaze.info.channels[0].at("type"), "ScreenX");
    EXPECT_EQ(gaze.info.channels[0].at("unit"), "normalized");
    EXPECT_EQ(gaze.info.channels[2].at("unit"), "mm");
    EXPECT_EQ(gaze.info.channels[6].at("label"), "external_signal");
    EXPECT_EQ(gaze.info.sample_count, 400);
    // Clock offsets: every 5 s and at the end, all 0 (one clock throughout);
    // the footer lists them too.
    ASSERT_FALSE(gaze.clock_times.empty());
    // Every offset is 0 because one clock is used throughout.
    for (double offset : gaze.clock_values)
        EXPECT_EQ(offset, 0.0);
    // The last clock time is at frame 399: anchor + 399 × 5000 µs, in seconds.
    EXPECT_DOUBLE_EQ(gaze.clock_times.back(), (kAnchorUs + 399.0 * kPeriodMs * 1000.0) / 1e6);
    EXPECT_NE(gaze.streamFooter.find("<clock_offsets>"), std::string::npos) << gaze.streamFooter;
    EXPECT_NE(gaze.streamFooter.find("<offset>"), std::string::npos) << gaze.streamFooter;
    EXPECT_DOUBLE_EQ(gaze.info.first_timestamp, kAnchorUs / 1e6);
    // What the Lab Streaming Layer's own streams say of their origin.
    EXPECT_NE(gaze.streamHeader.find("<created_at>5000.000123</created_at>"), std::string::npos) << gaze.streamHeader;
    EXPECT_NE(gaze.streamHeader.find("<hostname>"), std::string::npos) << gaze.streamHeader;
    // A version-4 UUID: the 4 and the 8, 9, a or b sit in fixed places.
    const std::regex uid("<uid>[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}</uid>");
    std::smatch gaze_uid, markers_uid;
    ASSERT_TRUE(std::regex_search(gaze.streamHeader, gaze_uid, uid)) << gaze.streamHeader;
    ASSERT_TRUE(std::regex_search(xdf.streams[1].streamHeader, markers_uid, uid)) << xdf.streams[1].streamHeader;
    // Each stream carries its own uid.
    EXPECT_NE(gaze_uid.str(), markers_uid.str()) << "each stream has its own";

    ASSERT_EQ(gaze.time_stamps.size(), delivered.numbers.size());
    ASSERT_EQ(gaze.time_series.size(), channels.size());
    for (size_t f = 0; f < gaze.time_stamps.size(); ++f) {
        // libxdf gives timestamps in seconds: frame f is (anchor + f × 5000 µs) / 1e6.
        ASSERT_DOUBLE_EQ(gaze.time_stamps[f], (kAnchorUs + static_cast<double>(f * kPeriodMs) * 1000.0) / 1e6);
        for (size_t c = 0; c < channels.size(); ++c)
            // libxdf hands out every value as float.
            ASSERT_TRUE(same(static_cast<float>(delivered.at(f, c)), gaze.time_series[c][f]))
                << "frame " << f << " channel " << c;
    }

    const Xdf::Stream& markers = xdf.streams[1];
    EXPECT_EQ(markers.info.type, "Markers");
    EXPECT_EQ(markers.info.channel_format, "string");
    EXPECT_EQ(markers.info.nominal_srate, 0.0);
    const std::vector<SignalEvent> events = test_events();
    // All 27 events land in the marker stream.
    ASSERT_EQ(xdf.eventMap.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        std::ostringstream value;
        // At 10 digits 4000000000 prints as written; the default 6 would give 4e+09.
        value.precision(10);
        value << events[i].value;
        if (events[i].type != SignalEventType::Change)
            value << ' ' << signal_event_type_name(events[i].type);
        EXPECT_EQ(xdf.eventMap[i].first.first, value.str());
        EXPECT_DOUBLE_EQ(xdf.eventMap[i].first.second, events[i].system_us / 1e6);
        // Stream index 1 is the markers stream.
        EXPECT_EQ(xdf.eventMap[i].second, 1);  // the second stream
    }
    expect_events_file(path("run_events.tsv"));
    expect_metadata(path("run.json"), "xdf");
}

}  // namespace

namespace {

// A disk that fills up at the very end (the footers, the gzip trailer, the
// sidecars) or just before it: every frame that reached the file is kept,
// and each kept file reads whole to its own reader.
TEST_F(FormatRoundTrip, ADiskFullAtTheEndKeepsEveryFrameThatReachedTheFileReadableToItsReader)
{
    const struct {
        OutputFormat format;
        const char* data;  // the data file, by a part of its name
        // The file-size limit becomes the healthy size minus this many bytes.
        uint64_t short_by;  // bytes short of the healthy data file
        // The fewest frames the kept file may report.
        long frames_at_least;
    } cases[] = {
        {OutputFormat::Xdf, "run.xdf", 20, 400},        // the footers
        {OutputFormat::Xdf, "run.xdf", 3000, 300},      // the last samples
        {OutputFormat::Bids, "eye1_physio.tsv.gz", 4, 390},   // the trailer
        {OutputFormat::Bids, "eye1_physio.tsv.gz", 400, 300},  // the last rows
        {OutputFormat::Csv, "run.csv", 30, 398},        // the last rows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(format_name(c.format)) + ", " + std::to_string(c.short_by) + " bytes short");
        // Each case starts from an empty folder, once for the healthy run and again for the
        // limited one.
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path());
        OutputRequest request;
        request.format = c.format;
        request.out = c.format == OutputFormat::Bids ? path("dataset") : path(std::string("run.") + format_name(c.format));
        // An empty session leaves the ses- level out of the BIDS path.
        request.bids = BidsNames{"01", "reading", "", "1"};
        delivered = CapturingSink{test_channels().size()};
        // A healthy run first, to learn the full size of the data file.
        record(request);
        uint64_t healthy = 0;
        // The size of the last file whose path contains the case's name part.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().string().find(c.data) != std::string::npos)
                healthy = fs::file_size(entry.path());
        ASSERT_GT(healthy, c.short_by);
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove_all(entry.path());

        // For example, XDF 20 bytes short cuts into the footers, while 3000 bytes short cuts into
        // the last samples as well.
        const std::string note = record_within(request, healthy - c.short_by);
        std::cout << note;
        // The kept .part file and the frame count the note reports for it.
        const auto [kept, frames] = kept_frames(note, c.data);
        ASSERT_GE(frames, c.frames_at_least) << note;
        if (c.format == OutputFormat::Xdf) {
            Xdf xdf;
            ASSERT_EQ(xdf.load_xdf(kept), 0);
            // The kept XDF has to load whole and hold exactly the reported samples.
            EXPECT_EQ(static_cast<long>(xdf.streams.at(0).time_stamps.size()), frames);
        } else if (c.format == OutputFormat::Bids) {
            // gunzip, not gunzip_partial: the kept file has to decompress completely, or its error
            // message would become the single row.
            EXPECT_EQ(static_cast<long>(split_table(tavrel::test::gunzip(kept), '\t').size()), frames);
        } else {
            // Plus one for the CSV header.
            EXPECT_EQ(static_cast<long>(split_table(tavrel::test::read_text_file(kept), ',').size()), frames + 1);
        }
        // The metadata written after the failure has to record that the run ended failed.
        EXPECT_NE(note.find("the metadata: ended \"failed\""), std::string::npos) << note;
    }
}

}  // namespace
