/*
 * Holds the SDK version the simulated library reports: the built one, chosen at compile time by
 * TAVREL_SDK_MAJOR, or the version of a major that a configuration or test stored in a relaxed
 * atomic, where 0 stands for the built one.
 */
#include "version.h"

#include "tobii_research_sim.h"

#include <atomic>

namespace {

#if defined(TAVREL_SDK_MAJOR) && TAVREL_SDK_MAJOR == 1
constexpr TobiiResearchSDKVersion kBuilt = {1, 11, 0, 0};
#else
constexpr TobiiResearchSDKVersion kBuilt = {2, 1, 0, 0};
#endif

// 0: report the built version.
std::atomic<int> g_reported_major{0};

}  // namespace

namespace tobii_sim {

TobiiResearchSDKVersion built_sdk_version() { return kBuilt; }

TobiiResearchSDKVersion sdk_version_for_major(int major) {
    // Majors 1 and 2 map to fixed releases; any other major N is reported as N.0.0.0, so 3 gives
    // {3, 0, 0, 0}.
    if (major == 0 || major == kBuilt.major) return kBuilt;
    if (major == 1) return {1, 11, 0, 0};
    if (major == 2) return {2, 1, 0, 0};
    return {major, 0, 0, 0};
}

void set_reported_sdk_major(int major) { detail::set_reported_sdk_major(major); }

}  // namespace tobii_sim

namespace tobii_sim::detail {

TobiiResearchSDKVersion reported_sdk_version() {
    return sdk_version_for_major(g_reported_major.load(std::memory_order_relaxed));
}

void set_reported_sdk_major(int major) { g_reported_major.store(major, std::memory_order_relaxed); }

}  // namespace tobii_sim::detail
