// The TAVREL_SIM configuration: inline JSON, files, the environment
// variable, defaults for missing fields, and bad documents.
#include "SimTestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace sim_test {
namespace {

using Config = SimTest;

// Sets TAVREL_SIM to value, or removes it when value is null, so that the next tobii_sim::reset()
// reads the document given here or finds none.
void set_environment(const char* value)
{
#ifdef _WIN32
    // Under the Microsoft runtime, assigning an empty string removes the variable, so a null value
    // leaves TAVREL_SIM unset as on other platforms.
    _putenv_s("TAVREL_SIM", value ? value : "");
#else
    // The final argument 1 makes setenv overwrite a value left by an earlier call in the same
    // test.
    if (value)
        setenv("TAVREL_SIM", value, 1);
    else
        unsetenv("TAVREL_SIM");
#endif
}

// A file that is removed again at the end of the test.
struct TempFile {
    // Full path under gtest's temporary directory. Every TempFile uses the same default name, so
    // tests that need two files alive at once pass distinct names.
    std::string path;
    explicit TempFile(const std::string& content, const std::string& name = "tavrel_sim_config_test.json")
        : path(testing::TempDir() + name)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the constructor returns and configure_json can read it.
        std::ofstream(path) << content;
    }
    // A failed removal is ignored; nothing checks the return value of std::remove.
    ~TempFile() { std::remove(path.c_str()); }
};

// The first tracker sets every field that expect_full_document_world checks, and the second gives
// only a model so all its other fields must come from the defaults. The top-level fail entry
// applies to the whole world: its code 1 comes back as TOBII_RESEARCH_STATUS_FATAL_ERROR. The
// tracker-level fail entry applies only to the first tracker: its code 204 comes back as
// TOBII_RESEARCH_STATUS_SE_CONNECTION_FAILED.
const char* const kFullDocument = R"({
  "seed": 7,
  "first_search_finds_none": false,
  "fail": { "tobii_research_get_sdk_version": 1 },
  "trackers": [
    { "device_name": "Lab", "address": "tobii-prp://LAB-1", "model": "Model L", "serial_number": "LAB-1",
      "firmware_version": "1.2.3", "runtime_version": "4.5.6", "capabilities": 522,
      "gaze_output_frequencies": [60, 120, 250], "gaze_output_frequency": 120,
      "eye_tracking_modes": ["Default", "Human"], "eye_tracking_mode": "Human",
      "fail": { "tobii_research_subscribe_to_eye_openness": 204 },
      "disconnect_after_ms": 0 },
    { "model": "Second" }
  ] })";

// Checks the world that kFullDocument describes. The inline test and the file test both call it,
// so the two ways of configuring must give the same world.
void expect_full_document_world()
{
    const auto found = search();
    // Trackers are found in document order, so index 0 is the Lab entry and index 1 is the one
    // with only a model.
    ASSERT_EQ(found.size(), 2u);
    TobiiResearchEyeTracker* lab = found[0];
    EXPECT_EQ(address_of(lab), "tobii-prp://LAB-1");
    char* text = nullptr;
    ASSERT_EQ(tobii_research_get_runtime_version(lab, &text), kOk);
    EXPECT_EQ(take(text), "4.5.6");
    TobiiResearchCapabilities capabilities{};
    ASSERT_EQ(tobii_research_get_capabilities(lab, &capabilities), kOk);
    EXPECT_EQ(static_cast<int>(capabilities), 522);
    // These controls take a tracker index rather than a handle; index 0 is the first tracker in
    // the document.
    EXPECT_EQ(tobii_sim::current_gaze_output_frequency(0), 120.0f);
    EXPECT_EQ(tobii_sim::current_eye_tracking_mode(0), "Human");
    TobiiResearchSDKVersion version{};
    // The world-wide fault reaches even a call that names no tracker.
    EXPECT_EQ(tobii_research_get_sdk_version(&version), TOBII_RESEARCH_STATUS_FATAL_ERROR);
    const auto callback = [](TobiiResearchEyeOpennessData*, void*) {};
    EXPECT_EQ(tobii_research_subscribe_to_eye_openness(lab, callback, nullptr),
              TOBII_RESEARCH_STATUS_SE_CONNECTION_FAILED);

    // The second tracker's missing fields are the default tracker's, with an
    // address and serial number of its own.
    TobiiResearchEyeTracker* second = found[1];
    // default_tracker is indexed by position, so the second tracker inherits the address and
    // serial number of the default tracker at index 1, while its model still comes from the
    // document.
    const tobii_sim::TrackerConfig fallback = tobii_sim::default_tracker(1);
    EXPECT_EQ(address_of(second), fallback.address);
    ASSERT_EQ(tobii_research_get_serial_number(second, &text), kOk);
    EXPECT_EQ(take(text), fallback.serial_number);
    ASSERT_EQ(tobii_research_get_model(second, &text), kOk);
    EXPECT_EQ(take(text), "Second");
    // The fault keyed to the first tracker must not spread to the second.
    EXPECT_EQ(tobii_research_subscribe_to_eye_openness(second, callback, nullptr), kOk)
        << "the fault was for the first tracker only";
    // Removes the subscription again so that it does not outlive the check.
    EXPECT_EQ(tobii_research_unsubscribe_from_eye_openness(second, callback), kOk);
}

TEST_F(Config, InlineJson_ConfiguresEveryField)
{
    // Prefilled so that the next line can tell that success clears the error text instead of
    // leaving it as it was.
    std::string error = "untouched";
    ASSERT_TRUE(tobii_sim::configure_json(kFullDocument, &error)) << error;
    EXPECT_EQ(error, "");
    tobii_sim::set_automatic_streams(false);
    expect_full_document_world();
    // Drops the fail entries that the document installed before the test ends.
    tobii_sim::clear_failures();
}

TEST_F(Config, JsonFile_ConfiguresLikeTheSameInlineDocument)
{
    // The same text written to a file. configure_json treats a string that is not inline JSON as a
    // path.
    const TempFile file(kFullDocument);
    std::string error;
    ASSERT_TRUE(tobii_sim::configure_json(file.path, &error)) << error;
    tobii_sim::set_automatic_streams(false);
    expect_full_document_world();
    tobii_sim::clear_failures();
}

TEST_F(Config, MissingFieldsAndEmptyTrackerList)
{
    struct Case {
        std::string json;
        size_t trackers;
    };
    // Cases: {} gives one default tracker. An empty list gives none. Three empty objects give
    // three defaults. Whitespace before the brace still counts as inline JSON. The last two cases
    // put precision_deg, data_loss and blinks_per_minute at the ends of their allowed ranges (0 to
    // 10, 0 to 1, 0 to 60), which must be accepted.
    for (const Case& c : {Case{"{}", 1}, Case{R"({"trackers": []})", 0}, Case{R"({"trackers": [{}, {}, {}]})", 3},
                          Case{"  \n{\"seed\": 3}", 1},
                          Case{R"({"trackers": [{"precision_deg": 0, "data_loss": 1, "blinks_per_minute": 0}]})", 1},
                          Case{R"({"trackers": [{"precision_deg": 10, "data_loss": 0, "blinks_per_minute": 60}]})", 1}}) {
        std::string error;
        ASSERT_TRUE(tobii_sim::configure_json(c.json, &error)) << c.json << ": " << error;
        const auto found = search();
        // Each configure_json call replaces the world, so the counts do not add up across cases.
        ASSERT_EQ(found.size(), c.trackers) << c.json;
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(address_of(found[i]), tobii_sim::default_tracker(i).address) << c.json;
    }
}

TEST_F(Config, ChangedLists_WithoutCurrentValues_KeepTheDefaultsWhenListedElseTakeTheFirst)
{
    ASSERT_TRUE(tobii_sim::configure_json(R"({"trackers": [
        {"gaze_output_frequencies": [30, 60], "eye_tracking_modes": ["Infant", "Default"]},
        {"gaze_output_frequencies": [1200, 120]}]})"));
    // With no gaze_output_frequency given, the default current value is kept only when the new
    // list contains it. Otherwise the first entry is taken, which here is 30.
    EXPECT_EQ(tobii_sim::current_gaze_output_frequency(0), 30.0f);
    // The default mode appears in the new list, so it stays current even though it is listed
    // second.
    EXPECT_EQ(tobii_sim::current_eye_tracking_mode(0), "Default");
    // The second tracker's list contains its default frequency, so that default stays current
    // instead of the list's first entry, 1200.
    EXPECT_EQ(tobii_sim::current_gaze_output_frequency(1), tobii_sim::default_tracker(1).gaze_output_frequency);
}

TEST_F(Config, BadDocument_IsRefusedWithItsReason_AndTheWorldHasNoTracker)
{
    struct Case {
        std::string value;
        std::string reason;  // part of the error text
    };
    // Each case pairs the value handed to configure_json with a substring of the error. A field
    // path such as trackers[0].model names the place that failed, and an array such as [1, 2] is
    // read as a path, not as inline JSON.
    const std::vector<Case> cases = {
        {testing::TempDir() + "no_such_dir/none.json", "cannot open file"},
        {"{", "invalid JSON"},
        {"{\"trackers\": [}", "invalid JSON"},
        {"[1, 2]", "cannot open file"},  // not inline JSON: taken as a path
        {R"({"seed": -1})", "seed"},
        {R"({"seed": "one"})", "seed"},
        {R"({"first_search_finds_none": 1})", "first_search_finds_none"},
        {R"({"trackers": {}})", "trackers"},
        {R"({"trackers": [1]})", "trackers[0]"},
        {R"({"trackers": [{"model": 5}]})", "trackers[0].model"},
        {R"({"trackers": [{"capabilities": "all"}]})", "trackers[0].capabilities"},
        {R"({"trackers": [{"capabilities": 4096}]})", "trackers[0].capabilities"},
        {R"({"trackers": [{"gaze_output_frequencies": [60, -1]}]})", "gaze_output_frequencies[1]"},
        {R"({"trackers": [{"gaze_output_frequency": 100}]})", "not one of gaze_output_frequencies"},
        // Frequencies no tracker could have: far below 1 Hz the stream thread spun for good.
        {R"({"trackers": [{"gaze_output_frequencies": [1e-30]}]})",
         "trackers[0].gaze_output_frequencies[0]: expected a frequency from 1 to 10000 Hz"},
        {R"({"trackers": [{"gaze_output_frequencies": [60, 0.5]}]})", "gaze_output_frequencies[1]: expected a frequency"},
        {R"({"trackers": [{"gaze_output_frequencies": [20000]}]})", "gaze_output_frequencies[0]: expected a frequency"},
        {R"({"trackers": [{"gaze_output_frequencies": [1e-30], "gaze_output_frequency": 1e-30}]})",
         "gaze_output_frequencies[0]"},
        {R"({"trackers": [{"gaze_output_frequency": 1e-30}]})",
         "trackers[0].gaze_output_frequency: expected a frequency from 1 to 10000 Hz"},
        // An empty list cannot hold the current frequency.
        {R"({"trackers": [{"gaze_output_frequencies": []}]})", "trackers[0].gaze_output_frequencies: empty"},
        {R"({"trackers": [{"eye_tracking_mode": "Sleepy"}]})", "not one of eye_tracking_modes"},
        {R"({"trackers": [{"eye_tracking_modes": ["A", 2]}]})", "eye_tracking_modes[1]"},
        {R"({"trackers": [{"disconnect_after_ms": -5}]})", "disconnect_after_ms"},
        {R"({"trackers": [{"disconnect_after_ms": 1.5}]})", "disconnect_after_ms"},
        {R"({"trackers": [{"address": "x"}, {"address": "x"}]})", "used by an earlier tracker"},
        {R"({"trackers": [{"connection_losses": [{"at_ms": 10}]}]})", "connection_losses[0]: expected both"},
        {R"({"trackers": [{"connection_losses": [{"at_ms": 10, "for_ms": 0}]}]})", "connection_losses[0].for_ms"},
        {R"({"trackers": [{"connection_losses": [{"at_ms": 10, "for_ms": 20}, {"at_ms": 25, "for_ms": 5}]}]})",
         "connection_losses[1].at_ms: must not be before the end of the loss before it"},
        {R"({"trackers": [{"license_required": {"key": ""}}]})", "license_required.key: must not be empty"},
        {R"({"trackers": [{"license_required": {"key": "k", "streams": ["pupil"]}}]})",
         "license_required.streams[0]"},
        {R"({"trackers": [{"adress": "x"}]})", "unknown field \"adress\""},
        {R"({"seeds": 1})", "unknown field \"seeds\""},
        {R"({"system_clock_drift_ppm": "fast"})", "system_clock_drift_ppm: expected a number"},
        {R"({"system_clock_drift_ppm": 200000})", "system_clock_drift_ppm: expected a number from -100000"},
        {R"({"fail": {"tobii_research_get_modle": 1}})", "unknown SDK function"},
        {R"({"fail": {"tobii_research_free_string": 1}})", "returns no status"},
        {R"({"fail": {"tobii_research_get_model": "1"}})", "fail.tobii_research_get_model"},
        {R"({"fail": {"tobii_research_get_model": 5000}})", "fail.tobii_research_get_model"},
        {R"({"trackers": [{"fail": {"tobii_research_find_all_eyetrackers": 1}}]})", "make it fail for all"},
        {R"({"trackers": [{"precision_deg": "fine"}]})", "trackers[0].precision_deg: expected a number"},
        {R"({"trackers": [{"precision_deg": -0.1}]})", "trackers[0].precision_deg: expected degrees from 0 to 10"},
        {R"({"trackers": [{"data_loss": 5}]})", "trackers[0].data_loss: expected a share from 0 to 1"},
        {R"({"trackers": [{"data_loss": -0.01}]})", "trackers[0].data_loss: expected a share from 0 to 1"},
        {R"({"trackers": [{"blinks_per_minute": 61}]})", "trackers[0].blinks_per_minute: expected a number from 0"},
        {R"({"trackers": [{"blinks_per_minute": true}]})", "trackers[0].blinks_per_minute: expected a number"},
    };
    for (const Case& c : cases) {
        std::string error;
        // A null error pointer is never passed here, so every refusal must fill in its reason.
        EXPECT_FALSE(tobii_sim::configure_json(c.value, &error)) << c.value;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.value << " gave: " << error;
        // A refused document leaves a world with no tracker. It keeps neither the previous world
        // nor the defaults.
        EXPECT_TRUE(search().empty()) << c.value;
    }
}

// The SDK clock's reading and the steady clock's readings just before and
// after it, in us.
struct Bracketed {
    // All three values are microseconds: before and after come from std::chrono::steady_clock, and
    // sdk from tobii_research_get_system_time_stamp.
    int64_t before, sdk, after;
};
// Reads the steady clock, then the SDK time stamp, then the steady clock again, so the SDK reading
// was taken between before and after.
Bracketed read_sdk_clock()
{
    const auto steady_us = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // before is taken while the struct is being built, and after right after the SDK call, which
    // keeps the bracket tight.
    Bracketed b{steady_us(), 0, 0};
    EXPECT_EQ(tobii_research_get_system_time_stamp(&b.sdk), kOk);
    b.after = steady_us();
    return b;
}

// Between two readings the SDK clock advances (1 + ppm / 10^6) times as far
// as the steady clock, bounded by the brackets: no timing tolerance.
void expect_rate(const Bracketed& a, const Bracketed& b, double ppm)
{
    // Worked example: with ppm 50000 the rate is 1.05. If at least 20000 us of steady time passed
    // between a.after and b.before, the SDK clock must have moved at least 21000 - 2 us.
    const double rate = 1.0 + ppm * 1e-6;
    // The lower bound uses the shortest steady interval the brackets allow, from the end of the
    // first reading to the start of the second.
    EXPECT_GE(static_cast<double>(b.sdk - a.sdk), static_cast<double>(b.before - a.after) * rate - 2.0);
    // The upper bound uses the longest steady interval, from the start of the first reading to the
    // end of the second. The 2 us on each bound is the only slack.
    EXPECT_LE(static_cast<double>(b.sdk - a.sdk), static_cast<double>(b.after - a.before) * rate + 2.0);
}

TEST_F(Config, SystemClockDrift_FromTheDocumentOrTheControl_WithoutAJumpWhereItChanges)
{
    // A drift of 50000 ppm makes the SDK clock run 5% faster than the steady clock.
    ASSERT_TRUE(tobii_sim::configure_json(R"({"system_clock_drift_ppm": 50000})"));
    const Bracketed first = read_sdk_clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Bracketed second = read_sdk_clock();
    expect_rate(first, second, 50000.0);

    // Changing the drift through the control must go on from the current SDK reading rather than
    // rescale all the time elapsed before, which would make the clock jump.
    tobii_sim::set_system_clock_drift_ppm(-50000.0);
    const Bracketed third = read_sdk_clock();
    EXPECT_GE(third.sdk, second.sdk);  // continues from where it was
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    expect_rate(third, read_sdk_clock(), -50000.0);
    // 2e5 ppm lies outside the range of -100000 to 100000 that the JSON error case also enforces,
    // and the control reports it by throwing.
    EXPECT_THROW(tobii_sim::set_system_clock_drift_ppm(2e5), std::invalid_argument);
    tobii_sim::configure(tobii_sim::default_config());  // a new world: the steady clock again
    const Bracketed fourth = read_sdk_clock();
    // With no drift the SDK clock reads the steady clock itself, so the reading must fall inside
    // its own bracket.
    EXPECT_GE(fourth.sdk, fourth.before);
    EXPECT_LE(fourth.sdk, fourth.after);
}

// Only a regular file of configuration size is read: reading /dev/zero went
// on for ever, growing without bound.
TEST_F(Config, AFileIsReadOnlyWhenRegularAndOfConfigurationSize)
{
    // About 2 MiB of padding, well over the limit of 1024 KiB.
    const std::string big_json = "{\"seed\": 1" + std::string(2 * 1024 * 1024, ' ') + "}";
    const TempFile big(big_json, "tavrel_sim_big.json");
    // Exactly 1024 * 1024 bytes ({} plus 1048574 spaces), so a file of exactly the limit must
    // still be accepted.
    const TempFile just_fits("{}" + std::string(1024 * 1024 - 2, ' '), "tavrel_sim_fits.json");
    struct Case {
        std::string path;
        bool accepted;
        std::string reason;
    };
    // The temporary directory itself exists but is not a regular file.
    std::vector<Case> cases = {
        {big.path, false, "file \"" + big.path + "\": larger than 1024 KiB"},
        {just_fits.path, true, ""},
        {testing::TempDir(), false, "not a regular file"},
    };
#ifndef _WIN32
    // /dev/zero never ends, so it must be refused because of its type, before anything is read
    // from it.
    cases.push_back({"/dev/zero", false, "cannot read file \"/dev/zero\": not a regular file"});
#endif
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(tobii_sim::configure_json(c.path, &error), c.accepted) << c.path << ": " << error;
        // An empty reason is found in any string, so the accepted case checks only the result and
        // the tracker count.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << " gave: " << error;
        // An accepted file here is {} padded with spaces, which gives the single default tracker.
        EXPECT_EQ(search().size(), c.accepted ? 1u : 0u) << c.path;
    }
}

// configure, which takes a SimConfig rather than JSON, enforces the same rules by throwing
// std::invalid_argument instead of returning an error text.
TEST_F(Config, Configure_RefusesAnInvalidWorldWithAnException)
{
    tobii_sim::SimConfig config = world_of(1);
    // 99 Hz is expected to be missing from the frequency list that world_of(1) gives, so the
    // current value is not one of the listed ones.
    config.trackers[0].gaze_output_frequency = 99.0f;
    EXPECT_THROW(tobii_sim::configure(config), std::invalid_argument);
    // Each frequency is below 1 Hz or above 10000 Hz. Both the list and the current value are set
    // to it, so only the range rule can refuse it.
    for (float hz : {1e-30f, 0.5f, 10001.0f}) {
        config = world_of(1);
        config.trackers[0].gaze_output_frequencies = {hz};
        config.trackers[0].gaze_output_frequency = hz;
        EXPECT_THROW(tobii_sim::configure(config), std::invalid_argument) << hz;
    }
    config = world_of(1);
    // An empty list cannot hold the current frequency.
    config.trackers[0].gaze_output_frequencies.clear();
    EXPECT_THROW(tobii_sim::configure(config), std::invalid_argument);
    config = world_of(1);
    // A fail entry must name a known SDK function.
    config.fail["tobii_research_no_such_function"] = 1;
    EXPECT_THROW(tobii_sim::configure(config), std::invalid_argument);
}

// TAVREL_SIM is read when the world is (re)made: inline, as a path, and when
// bad, reported once on stderr with the reason, leaving no tracker.
TEST_F(Config, EnvironmentVariable_InlineFileBadAndUnset)
{
    set_environment(R"({"trackers": [{"model": "From env"}, {}]})");
    // reset remakes the world, and that is when TAVREL_SIM is read. Setting the variable alone
    // changes nothing.
    tobii_sim::reset();
    EXPECT_EQ(search().size(), 2u);

    const TempFile file(R"({"trackers": [{"address": "tobii-prp://FILE"}]})", "tavrel_sim_env_test.json");
    // A value that is not inline JSON is taken as a file path.
    set_environment(file.path.c_str());
    tobii_sim::reset();
    const auto found = search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(address_of(found[0]), "tobii-prp://FILE");

    set_environment(R"({"trackers": [{"capabilities": true}]})");
    // Captures only what reset writes, so the report of the bad document is all that is checked.
    testing::internal::CaptureStderr();
    tobii_sim::reset();
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(search().empty());
    EXPECT_NE(reported.find("TAVREL_SIM"), std::string::npos) << reported;
    EXPECT_NE(reported.find("trackers[0].capabilities"), std::string::npos) << reported;
    // The first newline must be the last character, so there is one report on one line. With empty
    // output both sides would be npos, but the two checks above already fail in that case.
    EXPECT_EQ(reported.find('\n'), reported.size() - 1) << "reported once, on one line: " << reported;

    // With TAVREL_SIM unset, reset gives the default world of one tracker.
    set_environment(nullptr);
    tobii_sim::reset();
    const auto defaults = search();
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(address_of(defaults[0]), tobii_sim::default_tracker(0).address);
}

}  // namespace
}  // namespace sim_test
