// Shared pieces of the adaptor tests: a simulated world per test, a view of
// the adaptor's tracker registry, the manual host clock for discovery's wait,
// and a readable text form of property lists.
#pragma once

#include "adaptor/CreateObject.h"
#include "adaptor/DaqTobiiPro.h"
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"
#include "framework/Property.h"
#include "framework/daq_error.h"
#include "quillbase/QuillbaseTestHooks.h"
#include "tobii_research.h"
#include "tobii_research_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace adaptor_test {

// The adaptor with its registry in view.
class RegistryView : public DaqTobiiPro {
public:
    using DaqTobiiPro::find_tracker;
    using DaqTobiiPro::trackers;
};

inline std::unique_ptr<DaqAdaptor> create_object()
{
    return std::unique_ptr<DaqAdaptor>(CreateObject());
}

// n default trackers: index-unique addresses and serial numbers.
inline tobii_sim::SimConfig world_of(size_t n)
{
    tobii_sim::SimConfig config;
    for (size_t i = 0; i < n; ++i)
        config.trackers.push_back(tobii_sim::default_tracker(i));
    return config;
}

inline size_t searches()
{
    return tobii_sim::calls("tobii_research_find_all_eyetrackers");
}

// Moves the manual host clock while discovery waits before its retry: once the
// first search has been made, a helper thread advances the clock a millisecond
// at a time until the object is destroyed. advanced() tells how far it went,
// so a test can show that discovery did not retry before 500 ms had passed.
class ClockMover {
public:
    ClockMover() : start(quillbase::test::manual_clock_now()), mover([this] { run(); }) {}
    ~ClockMover()
    {
        stop();
    }
    ClockMover(const ClockMover&) = delete;
    ClockMover& operator=(const ClockMover&) = delete;

    void stop()
    {
        done.store(true);
        if (mover.joinable())
            mover.join();
    }
    uint64_t advanced() const { return quillbase::test::manual_clock_now() - start; }

private:
    void run()
    {
        while (!done.load()) {
            if (searches() >= 1)
                quillbase::test::advance_clock(1);
            std::this_thread::yield();
        }
    }

    quillbase::test::ManualTime manual_time;
    const uint64_t start;
    std::atomic<bool> done{false};
    std::thread mover;
};

// Every test starts from a world it configures itself, without automatic
// streams, and must leave no SDK allocation and no subscription behind.
class SimulatedWorld : public testing::Test {
protected:
    void configure(const tobii_sim::SimConfig& config)
    {
        tobii_sim::configure(config);
        tobii_sim::set_automatic_streams(false);
    }
    void TearDown() override
    {
        EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u) << "an SDK string or list was not freed";
        EXPECT_EQ(tobii_sim::total_subscriptions(), 0u) << "a subscription outlived its task";
        tobii_sim::clear_failures();
        tobii_sim::configure(tobii_sim::SimConfig());
    }
};

// "major.minor.revision.build" as the SDK reports it.
inline std::string sdk_version_text()
{
    TobiiResearchSDKVersion v{};
    if (tobii_research_get_sdk_version(&v) != TOBII_RESEARCH_STATUS_OK)
        return "(no version)";
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", v.major, v.minor, v.revision, v.build);
    return text;
}

// One line per property: name, type, shape, flag, then every value, so that
// two lists compare as texts and a mismatch shows where.
inline std::string describe(const std::vector<Property>& list)
{
    static const char* const types[] = {"Numeric", "String", "StringArray"};
    std::ostringstream out;
    out.precision(17);
    for (const Property& p : list) {
        out << p.name << " " << types[p.type] << " " << p.rows << "x" << p.cols << (p.flag ? "" : " flag-off") << ":";
        for (double d : p.numbers)
            out << " " << d;
        for (const CStringEx& s : p.strings)
            out << " '" << s << "'";
        out << "\n";
    }
    return out.str();
}

inline Property text(const char* name, const std::string& value)
{
    return Property(name, CStringEx(value));
}
inline Property texts(const char* name, const std::vector<std::string>& values, size_t rows, size_t cols)
{
    return Property(name, std::vector<CStringEx>(values.begin(), values.end()), rows, cols);
}
inline Property number(const char* name, double value)
{
    return Property(name, value);
}
inline Property numbers(const char* name, const std::vector<double>& values, size_t rows, size_t cols)
{
    return Property(name, values, rows, cols);
}

// The entry with that name, or an empty Property.
inline Property entry(const std::vector<Property>& list, const std::string& name)
{
    for (const Property& p : list)
        if (p.name == name)
            return p;
    return Property();
}

// The message of the daq_error that call throws, or a note that it threw none.
template <class Call>
std::string daq_error_of(Call call)
{
    try {
        call();
    } catch (const daq_error& e) {
        return e.what();
    }
    return "(no daq_error thrown)";
}

}  // namespace adaptor_test
