// The SDK version the simulated library reports: the one it was built as, or
// the major version a configuration or test made it pose as.
#pragma once

#include "tobii_research.h"

namespace tobii_sim::detail {

// Any thread: a relaxed atomic read.
TobiiResearchSDKVersion reported_sdk_version();
// Control threads (configure, reset, tests).
void set_reported_sdk_major(int major);

}  // namespace tobii_sim::detail
