// Calibration data through the command, run in-process: a simulated tracker
// keeps its calibration only as long as the process that simulates it, so a
// round trip of `calibration apply` and `calibration save` has to share one.
#include "commands/App.h"
#include "ProcessRunner.h"
#include "host/Signals.h"
#include "tobii_research_sim.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the command line inside this test process, so the simulated trackers configured here are
// the ones the command sees, and returns the command's exit status, which the tests expect to be
// 0.
int tavrel(std::vector<std::string> args)
{
    // The program name goes first so that the real arguments start at argv[1], as they would from
    // a shell.
    args.insert(args.begin(), "tavrel");
    std::vector<const char*> argv;
    // The pointers stay valid because args is not changed again before the call below returns.
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return tavrel::cli::run_command_line(static_cast<int>(argv.size()), argv.data());
}

std::vector<uint8_t> bytes_of(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // The extra parentheses around the first iterator stop this line from being read as a function
    // declaration.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Two trackers are configured so the test can show that a command aimed at board 1 leaves board 0
// alone.
TEST(CalibrationCommands, ApplyThenSaveRoundTripsEveryByteValue)
{
    tobii_sim::SimConfig world;
    world.trackers = {tobii_sim::default_tracker(0), tobii_sim::default_tracker(1)};
    tobii_sim::configure(world);
    const fs::path folder = tavrel::test::fresh_folder("tavrel-calibration");
    std::vector<uint8_t> payload;
    // Because 7 and 256 share no factor, each run of 256 values of i yields every byte value once
    // (i = 0 gives 3, i = 36 gives 255), so the 768 bytes hold each value three times.
    for (int i = 0; i < 3 * 256; ++i)
        payload.push_back(static_cast<uint8_t>((i * 7 + 3) % 256));
    // The file holds the record the simulator builds around the payload, and that whole record is
    // what must come back unchanged.
    const std::vector<uint8_t> calibration = tobii_sim::calibration_record_with(payload);
    {
        std::ofstream out(folder / "in.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(calibration.data()), static_cast<std::streamsize>(calibration.size()));
    }

    ASSERT_EQ(tavrel({"calibration", "apply", (folder / "in.bin").string(), "--board", "1"}), 0);
    EXPECT_EQ(tobii_sim::calibration_data(1), calibration);
    EXPECT_EQ(tobii_sim::calibration_data(0), tobii_sim::initial_calibration_data(world.seed, 0));  // only the board named
    // Save reads from the same simulated tracker that apply just wrote to, which only works
    // because both commands run in this one process.
    ASSERT_EQ(tavrel({"calibration", "save", (folder / "out.bin").string(), "--board", "1"}), 0);
    EXPECT_EQ(bytes_of(folder / "out.bin"), calibration);
    // Each command must end its subscriptions and free what the SDK handed out before it returns.
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);

    fs::remove_all(folder);
    // Clearing the simulator lets the next test start from its own configuration.
    tobii_sim::reset();
}

TEST(CalibrationCommands, AcquireAppliesItsCalibrationFileBeforeRecording)
{
    tobii_sim::SimConfig world;
    world.trackers = {tobii_sim::default_tracker(0)};
    tobii_sim::configure(world);
    const fs::path folder = tavrel::test::fresh_folder("tavrel-calibration");
    // The payload includes 0 and 255, the edge byte values.
    const std::vector<uint8_t> calibration = tobii_sim::calibration_record_with({9, 8, 7, 0, 255});
    {
        std::ofstream out(folder / "lab.cal", std::ios::binary);
        out.write(reinterpret_cast<const char*>(calibration.data()), static_cast<std::streamsize>(calibration.size()));
    }

    ASSERT_EQ(tavrel({"acquire", "--calibration", (folder / "lab.cal").string(), "--seconds", "0.05", "--out",
                      (folder / "out.csv").string()}),
              0);
    // The tracker holds exactly the file's record after acquire returns.
    EXPECT_EQ(tobii_sim::calibration_data(0), calibration);
    EXPECT_TRUE(fs::exists(folder / "out.csv"));
    // Which file was applied, in the metadata: where it is, its size and a checksum.
    nlohmann::json recorded;
    {
        // Closed before the folder goes: Windows will not remove an open file.
        std::ifstream metadata(folder / "out.json");
        // at throws if the metadata has no calibration entry, which fails the test instead of
        // comparing against null.
        recorded = nlohmann::json::parse(metadata).at("calibration");
    }
    EXPECT_EQ(recorded.at("file"), (folder / "lab.cal").string());
    EXPECT_EQ(recorded.at("bytes"), calibration.size());
    // Eight hex digits and the terminator fit in 16 bytes.
    char crc[16];
    // The checksum is zlib's CRC-32 started from 0 and printed as eight lowercase hex digits with
    // leading zeros, so 0x1a2b would be written as "00001a2b".
    std::snprintf(crc, sizeof crc, "%08lx", crc32(0L, calibration.data(), static_cast<uInt>(calibration.size())));
    EXPECT_EQ(recorded.at("crc32"), crc);

    fs::remove_all(folder);
    tobii_sim::reset();
}

}  // namespace
