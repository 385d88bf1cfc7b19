// Reading the property lists that the plug-in describes its boards with.
#pragma once

#include "framework/Property.h"

#include <string>
#include <vector>

class DaqAdaptor;

namespace tavrel::cli {

// "a, b, c": the items joined with commas.
std::string joined(const std::vector<std::string>& items);
// A number as the shortest text that shows it ("%g"): "120", "0.5".
std::string number_text(double value);
// The entry of that name, or null.
const Property* find_property(const std::vector<Property>& list, const char* name);
// Its text, or "" when absent.
std::string text_of(const std::vector<Property>& list, const char* name);
// "60, 120, 250 Hz (current 120 Hz)" from "GazeOutputFrequencies" and
// "SelectedFrequency"; "" when the board lists none.
std::string frequencies_text(const std::vector<Property>& info);
// "Default, Human (current Default)"; "" when the board lists none.
std::string modes_text(const std::vector<Property>& info);
// The whole-number sample rates between "MinSampleRate" and "MaxSampleRate"
// whose period is a whole number of milliseconds: "1000, 500, 250, ... 1 Hz".
std::string whole_sample_rates_text(const std::vector<Property>& info);
// GetAIInfo of the board for an existing task; empty when the plug-in refuses.
std::vector<Property> analog_input_info(DaqAdaptor& adaptor, const std::string& board, size_t task_id);

}  // namespace tavrel::cli
