// Fuzz target: the TAVREL_SIM document. Any text either configures a world
// that can be simulated or is refused with a reason naming what was wrong;
// nothing crashes, hangs or leaks, and an accepted world keeps the rules a
// tracker must (a listed current frequency of 1 to 10000 Hz).
#include "tobii_research.h"
#include "tobii_research_sim.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& input)
{
    std::fprintf(stderr, "sim_config_fuzz: %s\ninput: %s\n", what.c_str(), input.c_str());
    std::abort();
}

void check_tracker(TobiiResearchEyeTracker* tracker, const std::string& input)
{
    TobiiResearchGazeOutputFrequencies* listed = nullptr;
    if (tobii_research_get_all_gaze_output_frequencies(tracker, &listed) != TOBII_RESEARCH_STATUS_OK)
        return;  // a configured fault
    std::vector<float> frequencies(listed->frequencies, listed->frequencies + listed->frequency_count);
    tobii_research_free_gaze_output_frequencies(listed);
    float current = 0.0f;
    if (tobii_research_get_gaze_output_frequency(tracker, &current) != TOBII_RESEARCH_STATUS_OK)
        return;
    if (frequencies.empty())
        fail("a tracker lists no gaze output frequency", input);
    for (float f : frequencies)
        if (!(f >= 1.0f && f <= 10000.0f))
            fail("a listed frequency outside 1 to 10000 Hz: " + std::to_string(f), input);
    if (std::find(frequencies.begin(), frequencies.end(), current) == frequencies.end())
        fail("the current frequency is not listed", input);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tobii_sim::set_automatic_streams(false);  // nothing streams: the document alone is under test
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // A value that does not start as a document is a file path: not ours to open.
    const size_t first = input.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || input[first] != '{')
        return -1;
    std::string error;
    const bool accepted = tobii_sim::configure_json(input, &error);
    if (!accepted && error.empty())
        fail("refused without a reason", input);
    if (accepted && !error.empty())
        fail("accepted with an error: " + error, input);

    TobiiResearchEyeTrackers* found = nullptr;
    if (tobii_research_find_all_eyetrackers(&found) == TOBII_RESEARCH_STATUS_OK) {
        if (!accepted && found->count != 0)
            fail("a refused document left trackers", input);
        for (size_t i = 0; i < found->count; ++i)
            check_tracker(found->eyetrackers[i], input);
        tobii_research_free_eyetrackers(found);
    }
    tobii_sim::clear_failures();
    if (tobii_sim::outstanding_allocations() != 0)
        fail("SDK allocations left unfreed", input);
    return 0;
}
