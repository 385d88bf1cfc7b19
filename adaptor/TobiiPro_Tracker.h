// TobiiPro_Tracker: what discovery learned of one eye tracker (one board), and
// the board's task registry. Filled once while the adaptor is created and
// never changed afterwards, except for `tasks`.
//
// Threads: the host's calling thread only. Tasks read their record (address,
// model, firmware, capabilities) on that thread too; the SDK's callback threads
// never reach it.
#pragma once

#include "framework/CStringEx.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class TobiiPro_Task;

struct TobiiPro_Tracker {
    CStringEx device_name;
    CStringEx board_id;  // the registry key: "0", "1", ... in discovery order
    CStringEx address;
    CStringEx serial_number;
    CStringEx model;
    std::vector<double> gaze_output_frequencies;  // hertz, ascending
    std::vector<CStringEx> eye_tracking_modes;    // in the SDK's order
    CStringEx firmware_version;
    CStringEx runtime_version;
    int64_t capabilities = 0;  // the SDK's capability bits
    double max_sample_rate = 1000.0;
    double min_sample_rate = 1.0;
    // Task id -> task. The adaptor owns the tasks; the record only lists them.
    std::map<size_t, TobiiPro_Task*> tasks;
};
