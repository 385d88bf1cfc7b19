// Fuzz target: the TAVREL_SIM document. Any text either gives a world that
// can be simulated or is refused with a reason naming what was wrong; nothing
// crashes or hangs, and an accepted world keeps the rules a tracker must: a
// listed current frequency of 1 to 10000 Hz, a listed current mode, addresses
// of their own.
//
// The reader is compiled in and no world is installed: the simulator keeps
// every tracker it ever made (their handles stay valid), so installing one
// world per input would grow without bound over a long run.
#include "config.h"
#include "tobii_research_sim.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& input)
{
    std::fprintf(stderr, "sim_config_fuzz: %s\ninput: %s\n", what.c_str(), input.c_str());
    std::abort();
}

void check_tracker(const tobii_sim::TrackerConfig& t, const std::string& input)
{
    const auto& frequencies = t.gaze_output_frequencies;
    if (frequencies.empty())
        fail("a tracker lists no gaze output frequency", input);
    for (float f : frequencies)
        if (!(f >= 1.0f && f <= 10000.0f))
            fail("a listed frequency outside 1 to 10000 Hz: " + std::to_string(f), input);
    if (std::find(frequencies.begin(), frequencies.end(), t.gaze_output_frequency) == frequencies.end())
        fail("the current frequency is not listed", input);
    const auto& modes = t.eye_tracking_modes;
    if (!modes.empty() && std::find(modes.begin(), modes.end(), t.eye_tracking_mode) == modes.end())
        fail("the current mode is not listed", input);
    if (t.address.empty())
        fail("a tracker without an address", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // A value that does not start as a document is a file path: not ours to open.
    const size_t first = input.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || input[first] != '{')
        return -1;
    tobii_sim::SimConfig config;
    std::string error;
    const bool accepted = tobii_sim::detail::parse_sim_value(input, config, error);
    if (!accepted) {
        if (error.empty())
            fail("refused without a reason", input);
        if (!config.trackers.empty())
            fail("a refused document left trackers", input);
        return 0;
    }
    if (!error.empty())
        fail("accepted with an error: " + error, input);
    const std::string problem = tobii_sim::detail::validate(config);
    if (!problem.empty())
        fail("accepted a world the simulator refuses: " + problem, input);
    std::set<std::string> addresses;
    for (const tobii_sim::TrackerConfig& t : config.trackers) {
        check_tracker(t, input);
        if (!addresses.insert(t.address).second)
            fail("two trackers share an address", input);
    }
    return 0;
}
