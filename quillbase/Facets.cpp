// Host-side operations of the task facets: property store, channel and line
// lists, event log.
#include "framework/AnalogChannels.h"
#include "framework/EventLogger.h"
#include "framework/Setable.h"

// A changed value (or a new name) is stored marked as updated; an equal value
// keeps the mark it had, so storing the same value again is not an update.
void Setable::set(const CStringEx& name, Property value)
{
    auto it = properties.find(name);
    if (it == properties.end()) {
        value.flag = true;
        properties.emplace(name, std::move(value));
        return;
    }
    value.flag = it->second.flag || !(it->second == value);
    it->second = std::move(value);
}

// get(name, true) acknowledges the update; an unknown name gives an empty value.
Property Setable::get(const CStringEx& name, bool acknowledge)
{
    auto it = properties.find(name);
    if (it == properties.end())
        return Property();
    Property value = it->second;
    if (acknowledge)
        it->second.flag = false;
    return value;
}

bool Setable::updated(const CStringEx& name)
{
    auto it = properties.find(name);
    return it != properties.end() && it->second.flag;
}

bool Setable::exist(const CStringEx& name)
{
    return properties.find(name) != properties.end();
}

void AnalogChannels::addchannel(int id, float offset, float scale)
{
    channelids.push_back(id);
    offsets.push_back(offset);
    scales.push_back(scale);
}

void AnalogChannels::clearchannels()
{
    channelids.clear();
    offsets.clear();
    scales.clear();
}

void DigitalLines::addline(int port, int line, Direction direction)
{
    ports.push_back(port);
    lines.push_back(line);
    directions.push_back(direction);
}

void DigitalLines::clearlines()
{
    ports.clear();
    lines.clear();
    directions.clear();
}

void EventLogger::eventmarker(CStringEx label, double time, size_t sample, int code, int value)
{
    events.push_back(EventRecord{std::move(label), time, sample, code, value});
}

void EventLogger::eventreader(Events& out, size_t first, size_t last)
{
    out.records.clear();
    for (const EventRecord& record : events)
        if (record.sample >= first && record.sample < last)
            out.records.push_back(record);
}

void EventLogger::eventreader(Events& out)
{
    out.records.clear();
    const size_t from = position == static_cast<size_t>(-1) ? 0 : position;
    for (size_t i = from; i < events.size(); ++i)
        out.records.push_back(events[i]);
    position = events.size();
}
