// Fuzz target: the command line's channel list (--channels). Any text is
// either parsed into channels the task can take or refused with a usage
// error; an accepted list reads back the same when written out again, and
// its "Source" value has the shape the task expects.
#include "recording/Channels.h"
#include "host/ExitCodes.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using tavrel::cli::Channel;

// Prints the reason and the input, then aborts so the fuzzer keeps this input as a crash; %s stops
// the printed input at its first NUL byte.
[[noreturn]] void fail(const std::string& what, const std::string& input)
{
    std::fprintf(stderr, "channels_fuzz: %s\ninput: \"%s\"\n", what.c_str(), input.c_str());
    std::abort();
}

// Writes each channel as name:offset:scale, joined by commas, and %.17g prints enough digits for a
// double to read back as the same value.
std::string written_out(const std::vector<Channel>& channels)
{
    std::string text;
    for (const Channel& c : channels) {
        char numbers[80];
        std::snprintf(numbers, sizeof numbers, ":%.17g:%.17g", c.offset, c.scale);
        text += (text.empty() ? "" : ",") + c.name + numbers;
    }
    return text;
}

// source_id is compared although written_out never writes it, so the round trip passes only if
// parse_channels derives the same id again.
bool same(const std::vector<Channel>& a, const std::vector<Channel>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].source_id != b[i].source_id || a[i].offset != b[i].offset ||
            a[i].scale != b[i].scale)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<Channel> channels;
    try {
        channels = tavrel::cli::parse_channels(input);
    } catch (const tavrel::cli::UsageError& e) {
        // A refusal is acceptable only when it carries a non-empty message.
        if (std::string(e.what()).empty())
            fail("refused without a reason", input);
        return 0;
    }
    if (channels.empty())
        fail("accepted an empty channel list", input);
    std::set<std::string> names;
    for (const Channel& c : channels) {
        if (!names.insert(c.name).second)
            fail("channel listed twice: " + c.name, input);
        if (!std::isfinite(c.offset) || !std::isfinite(c.scale))
            fail("a non-finite offset or scale was accepted", input);
    }
    // The Source value must be Numeric with one row per channel and three columns, and its first
    // channels.size() numbers must be the channels' ids in order.
    const Property source = tavrel::cli::source_property(channels);
    if (source.type != Property::Numeric || source.rows != channels.size() || source.cols != 3 ||
        source.numbers.size() != 3 * channels.size())
        fail("the Source value has the wrong shape", input);
    for (size_t i = 0; i < channels.size(); ++i)
        if (source.numbers[i] != channels[i].source_id)
            fail("the Source value's ids are not the channels'", input);

    std::vector<Channel> again;
    try {
        // Any list the parser accepted must itself be accepted again once written out.
        again = tavrel::cli::parse_channels(written_out(channels));
    } catch (const tavrel::cli::UsageError& e) {
        fail(std::string("the written-out list is refused: ") + e.what(), input);
    }
    if (!same(channels, again))
        fail("the written-out list reads back differently: " + written_out(channels), input);
    return 0;
}
