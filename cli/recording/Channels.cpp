/*
 * Turns a user's comma-separated channel list into Channel records, each with a plug-in source id,
 * an offset and a scale, and formats the known names and groups for help and error texts.
 * parse_channels splits the list on commas and each item on colons. It resolves a name first as a
 * single channel in kChannels, then as a group whose members all get the item's offset and scale.
 * add_channel rejects a channel already added, whether it was named directly or came through a
 * group. source_property lays the result out for the task, and uses_gaze_stream tells from the ids
 * whether the gaze stream is needed.
 */
#include "recording/Channels.h"

#include "host/ExitCodes.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

namespace tavrel::cli {
namespace {

// Pairs a channel's CSV name with the id the plug-in knows it by.
struct NamedSource {
    const char* name;
    int source_id;
};

// The plug-in's source ids: left eye 2..6, right eye 7..11, external signal
// 12, and 13, the age of the gaze packet that a frame holds.
constexpr NamedSource kChannels[] = {
    {"left_x", 2},   {"left_y", 3},   {"left_pupil", 4},   {"left_validity", 5},   {"left_openness", 6},
    {"right_x", 7},  {"right_y", 8},  {"right_pupil", 9},  {"right_validity", 10}, {"right_openness", 11},
    {"external_signal", 12}, {"gaze_age", 13},
};

// A name the user can write for several channels at once; its members are names from kChannels,
// whose ids add_channel looks up.
struct Group {
    const char* name;
    std::vector<const char*> members;
};

const std::vector<Group>& groups()
{
    // A function-local static, built once on first use; it is returned by reference so that
    // group_of can hand out pointers into it that stay valid.
    static const std::vector<Group> all = {
        {"gaze", {"left_x", "left_y", "right_x", "right_y"}},
        {"pupil", {"left_pupil", "right_pupil"}},
        {"validity", {"left_validity", "right_validity"}},
        {"openness", {"left_openness", "right_openness"}},
        {"all",
         {"left_x", "left_y", "left_pupil", "left_validity", "left_openness", "right_x", "right_y", "right_pupil",
          "right_validity", "right_openness", "external_signal", "gaze_age"}},
    };
    return all;
}

int source_id_of(const std::string& name)
{
    for (const NamedSource& c : kChannels)
        if (name == c.name)
            return c.source_id;
    // No channel in kChannels has id 0 (they start at 2), so parse_channels reads 0 as "not a
    // single channel".
    return 0;
}

const Group* group_of(const std::string& name)
{
    for (const Group& g : groups())
        if (name == g.name)
            return &g;
    return nullptr;
}

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    const auto last = s.find_last_not_of(" \t");
    // Example: "  a b\t" gives first 2 and last 4, so substr(2, 3) is "a b".
    return s.substr(first, last - first + 1);
}

// Empty parts are kept: "a,,b" gives "a", "", "b", and "" gives one empty part, so parse_channels
// reports an empty list as an empty item.
std::vector<std::string> split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = s.find(separator, begin);
        parts.push_back(s.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            return parts;
        begin = end + 1;
    }
}

// A whole-text decimal number that the plug-in can hold in single precision.
bool parse_float_value(const std::string& text, double& value)
{
    std::string digits = trimmed(text);
    if (!digits.empty() && digits[0] == '+')  // from_chars takes no sign of its own
        digits.erase(0, 1);
    if (digits.empty())
        return false;
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, value);
    // The whole text must be consumed ("1.5x" fails), infinities and NaN fail, and the magnitude
    // must not exceed FLT_MAX so that the value fits in single precision.
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value) && std::fabs(value) <= FLT_MAX;
}

void add_channel(std::vector<Channel>& channels, std::set<std::string>& seen, const char* name, double offset,
                 double scale)
{
    // The second member of insert's result is false when the name was already present;
    // "left_x,gaze" therefore throws on the group's left_x.
    if (!seen.insert(name).second)
        throw UsageError("channel \"" + std::string(name) + "\" is listed more than once");
    channels.push_back(Channel{name, source_id_of(name), offset, scale});
}

}  // namespace

std::vector<Channel> parse_channels(const std::string& list)
{
    std::vector<Channel> channels;
    std::set<std::string> seen;
    for (const std::string& raw_item : split(list, ',')) {
        const std::string item = trimmed(raw_item);
        if (item.empty())
            throw UsageError("empty item in the channel list \"" + list + "\"");
        // "left_x" gives one field and "left_x:0:10" gives three; any other count, such as
        // "left_x:5", is malformed. The number fields are trimmed inside parse_float_value.
        const std::vector<std::string> fields = split(item, ':');
        const std::string name = trimmed(fields[0]);
        double offset = 0.0;
        double scale = 1.0;
        if (fields.size() != 1) {
            if (fields.size() != 3 || !parse_float_value(fields[1], offset) || !parse_float_value(fields[2], scale))
                throw UsageError("malformed channel \"" + item + "\": expected NAME or NAME:OFFSET:SCALE with two numbers");
        }
        // A single channel name is tried before the group names.
        if (source_id_of(name) != 0) {
            add_channel(channels, seen, name.c_str(), offset, scale);
        } else if (const Group* group = group_of(name)) {
            for (const char* member : group->members)
                add_channel(channels, seen, member, offset, scale);
        } else {
            throw UsageError("unknown channel \"" + name + "\"; channels: " + channel_names_text() +
                             "; groups: " + channel_groups_text());
        }
    }
    return channels;
}

bool uses_gaze_stream(const std::vector<Channel>& channels)
{
    // Ids 2..5 and 7..10 are each eye's position, pupil and validity, and 13 is the gaze packet's
    // age; openness (6, 11) and the external signal (12) do not count.
    for (const Channel& c : channels)
        if ((c.source_id >= 2 && c.source_id <= 5) || (c.source_id >= 7 && c.source_id <= 10) || c.source_id == 13)
            return true;
    return false;
}

Property source_property(const std::vector<Channel>& channels)
{
    const size_t n = channels.size();
    // Column-major: for left_x (2, 0, 1) and right_pupil (9, 0, 10), numbers is [2, 9, 0, 0, 1,
    // 10], with 2 rows and 3 columns.
    std::vector<double> numbers(3 * n);
    for (size_t i = 0; i < n; ++i) {
        numbers[i] = channels[i].source_id;
        numbers[n + i] = channels[i].offset;
        numbers[2 * n + i] = channels[i].scale;
    }
    return Property("Source", numbers, n, 3);
}

std::string channel_names_text()
{
    std::string text;
    for (const NamedSource& c : kChannels)
        text += (text.empty() ? "" : ", ") + std::string(c.name);
    return text;
}

std::string channel_groups_text()
{
    std::string text;
    for (const Group& g : groups()) {
        if (!text.empty())
            text += ", ";
        text += g.name;
        // "all" is printed without its members, since it lists every channel.
        if (std::string(g.name) != "all") {
            std::string members;
            for (const char* m : g.members)
                members += (members.empty() ? "" : ",") + std::string(m);
            text += " (" + members + ")";
        }
    }
    return text;
}

}  // namespace tavrel::cli
