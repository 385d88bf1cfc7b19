// TAVREL_SIM values that once hung the command: each run must end on its own,
// within a bounded time, naming what was wrong.
#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tavrel::test::ProcessResult;

namespace {

std::string command()
{
    return (fs::path(tavrel::test::executable_folder()) / TAVREL_CLI_FILE).string();
}

// Far more than a healthy run takes, even under a sanitizer or Wine.
constexpr std::chrono::seconds kBound(60);

TEST(SimulatorInput, AFrequencyNoTrackerHasIsRefusedNamingItsField)
{
    // At 1e-30 Hz the stream thread spun in the eye model holding the
    // tracker's lock: the command never exited and ignored SIGTERM.
    const ProcessResult r = tavrel::test::run_process(
        command(), {"acquire", "--seconds", "1"},
        std::string(R"({"trackers": [{"gaze_output_frequencies": [1e-30], "gaze_output_frequency": 1e-30}]})"), kBound);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_NE(r.err.find("trackers[0].gaze_output_frequencies[0]: expected a frequency from 1 to 10000 Hz"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.exit_code, 0) << "no tracker to record from";
}

#ifndef _WIN32
TEST(SimulatorInput, ADeviceInsteadOfAFileIsRefusedWithoutReadingIt)
{
    // TAVREL_SIM=/dev/zero read for ever, the memory growing without bound.
    const ProcessResult r = tavrel::test::run_process(command(), {"boards"}, std::string("/dev/zero"), kBound);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_NE(r.err.find("cannot read file \"/dev/zero\": not a regular file"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("No eye tracker found."), std::string::npos) << r.out;
}
#endif

}  // namespace
