// Shared pieces of the simulator's tests: a fixture that starts each test from
// a world it configures itself and checks that the test left nothing
// subscribed or unfreed, and helpers to take SDK strings and lists.
#pragma once

#include "tobii_research.h"
#include "tobii_research_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace sim_test {

constexpr TobiiResearchStatus kOk = TOBII_RESEARCH_STATUS_OK;

// n default trackers (index-unique addresses and serial numbers).
inline tobii_sim::SimConfig world_of(size_t n)
{
    tobii_sim::SimConfig config;
    for (size_t i = 0; i < n; ++i)
        config.trackers.push_back(tobii_sim::default_tracker(i));
    return config;
}

class SimTest : public testing::Test {
protected:
    void SetUp() override { use(world_of(1)); }
    void TearDown() override
    {
        EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u) << "an SDK string, list or record was not freed";
        EXPECT_EQ(tobii_sim::total_subscriptions(), 0u) << "a subscription was left behind";
        tobii_sim::set_automatic_streams(true);
        tobii_sim::configure(world_of(1));
    }

    // A fresh world; streams run only when a test turns them on.
    static void use(const tobii_sim::SimConfig& config, bool automatic = false)
    {
        tobii_sim::configure(config);
        tobii_sim::set_automatic_streams(automatic);
    }

    // A new handle for tracker i of the current world, as a task gets one.
    static TobiiResearchEyeTracker* open(const tobii_sim::SimConfig& config, size_t i)
    {
        TobiiResearchEyeTracker* handle = nullptr;
        EXPECT_EQ(tobii_research_get_eyetracker(config.trackers[i].address.c_str(), &handle), kOk);
        return handle;
    }
    static TobiiResearchEyeTracker* open_default() { return open(world_of(1), 0); }
};

// Copies an SDK string and frees it; "(null)" for none.
inline std::string take(char* text)
{
    std::string copy = text ? text : "(null)";
    tobii_research_free_string(text);
    return copy;
}

// The handles that a search lists (the list itself is freed).
inline std::vector<TobiiResearchEyeTracker*> search()
{
    TobiiResearchEyeTrackers* list = nullptr;
    EXPECT_EQ(tobii_research_find_all_eyetrackers(&list), kOk);
    std::vector<TobiiResearchEyeTracker*> handles;
    if (list)
        handles.assign(list->eyetrackers, list->eyetrackers + list->count);
    tobii_research_free_eyetrackers(list);
    return handles;
}

inline std::string address_of(TobiiResearchEyeTracker* handle)
{
    char* text = nullptr;
    const TobiiResearchStatus status = tobii_research_get_address(handle, &text);
    return status == kOk ? take(text) : "(status " + std::to_string(status) + ")";
}

// Polls until done() or the time is up (for the threaded streams only).
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace sim_test
