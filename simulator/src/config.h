// The simulated world's configuration: the default tracker, validation, and
// the TAVREL_SIM JSON format (inline document or file).
#pragma once

#include "tobii_research_sim.h"

#include <string>

namespace tobii_sim::detail {

// The largest drift of the system clock, either way, in ppm.
constexpr double kLargestDriftPpm = 100000.0;

// "" when the configuration can be simulated, else the first problem found.
std::string validate(const SimConfig& config);
// "" for a drift of the system clock that can be simulated.
std::string drift_error(double ppm);

// Parses a TAVREL_SIM value: inline JSON when its first non-blank character
// is '{', else the path of a JSON file. Returns false and sets error (with the
// reason, naming the offending field) on a bad document; config is then empty
// (no tracker).
bool parse_sim_value(const std::string& value, SimConfig& config, std::string& error);

}  // namespace tobii_sim::detail
