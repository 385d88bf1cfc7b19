/*
 * Turns the property lists a plug-in describes its boards with into short texts for people.
 * find_property is the lookup the other functions build on; each text comes back as "" when its
 * property is absent or empty, so a caller can simply leave that line out. analog_input_info
 * fetches such a list for an existing task without letting a refusal escape.
 */
#include "host/BoardInfo.h"

#include "framework/DaqAdaptor.h"

#include <cmath>
#include <cstdio>
#include <exception>

namespace tavrel::cli {
std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

std::string number_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

const Property* find_property(const std::vector<Property>& list, const char* name)
{
    for (const Property& p : list)
        if (p.name == name)
            return &p;
    return nullptr;
}

std::string text_of(const std::vector<Property>& list, const char* name)
{
    const Property* p = find_property(list, name);
    return p ? std::string(p->text()) : std::string();
}

std::string frequencies_text(const std::vector<Property>& info)
{
    std::vector<std::string> frequencies;
    if (const Property* p = find_property(info, "GazeOutputFrequencies"))
        for (double f : p->numbers)
            frequencies.push_back(number_text(f));
    if (frequencies.empty())
        return "";
    const Property* selected = find_property(info, "SelectedFrequency");
    // The current frequency is added only when "SelectedFrequency" is present.
    return joined(frequencies) + " Hz" + (selected ? " (current " + number_text(selected->number()) + " Hz)" : "");
}

std::string modes_text(const std::vector<Property>& info)
{
    std::vector<std::string> modes;
    if (const Property* p = find_property(info, "EyeTrackingModes"))
        modes.assign(p->strings.begin(), p->strings.end());
    if (modes.empty())
        return "";
    const std::string mode = text_of(info, "SelectedTrackingMode");
    return joined(modes) + (mode.empty() ? "" : " (current " + mode + ")");
}

std::string whole_sample_rates_text(const std::vector<Property>& info)
{
    const Property* low = find_property(info, "MinSampleRate");
    const Property* high = find_property(info, "MaxSampleRate");
    // Missing bounds default to 1 Hz and 1000 Hz.
    const double lowest = low ? low->number() : 1.0;
    const double highest = high ? high->number() : 1000.0;
    std::vector<std::string> rates;
    // Counting down from 1000 keeps the divisors of 1000, whose period 1000/rate is whole
    // milliseconds; with a minimum of 10 and a maximum of 300 the text is "250, 200, 125, 100, 50,
    // 40, 25, 20, 10 Hz".
    for (int rate = 1000; rate >= 1; --rate)
        if (1000 % rate == 0 && rate >= lowest && rate <= highest)
            rates.push_back(std::to_string(rate));
    return rates.empty() ? "" : joined(rates) + " Hz";
}

std::vector<Property> analog_input_info(DaqAdaptor& adaptor, const std::string& board, size_t task_id)
{
    std::vector<Property> info;
    try {
        adaptor.GetAIInfo(CStringEx(board), task_id, info);
    } catch (const std::exception&) {
        // Any exception is swallowed and the list is emptied, so a partly filled list never leaks
        // out.
        info.clear();  // only used to explain another failure
    }
    return info;
}

}  // namespace tavrel::cli
