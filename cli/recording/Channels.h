// Channel lists as the user writes them ("gaze", "left_x,right_pupil:0:10")
// and the task's "Source" value that selects them.
#pragma once

#include "framework/Property.h"

#include <string>
#include <utility>
#include <vector>

namespace tavrel::cli {

struct Channel {
    Channel(std::string channel_name = {}, int id = 0, double raw_offset = 0.0, double factor = 1.0,
            std::string own_unit = {})
        : name(std::move(channel_name)), source_id(id), offset(raw_offset), scale(factor), unit(std::move(own_unit))
    {
    }

    std::string name;  // as in the CSV header: left_x, right_pupil, ...
    int source_id;
    double offset;  // recorded value = (raw - offset) * scale
    double scale;
    std::string unit;  // the recorded value's unit when the scale makes one ("pixel"); empty: the raw unit
};

// Parses a comma-separated list of channel names and groups, each optionally
// followed by ":offset:scale" (a group passes its offset and scale to every
// member). Throws UsageError naming the bad item: unknown name, malformed or
// non-finite offset/scale, empty item, or a channel listed twice.
std::vector<Channel> parse_channels(const std::string& list);

// Whether any channel reads the gaze stream (positions, pupils, validities);
// eye openness and the external signal come on streams of their own.
bool uses_gaze_stream(const std::vector<Channel>& channels);

// The "Source" value for the channels: n source ids, then n offsets, then n
// scales (an n x 3 matrix stored column after column).
Property source_property(const std::vector<Channel>& channels);

// "left_x, left_y, ..." and "gaze (left_x,left_y,right_x,right_y), ...", for help texts.
std::string channel_names_text();
std::string channel_groups_text();

}  // namespace tavrel::cli
