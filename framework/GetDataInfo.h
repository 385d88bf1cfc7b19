// GetDataInfo: the record that a task's getdata fills: one span per contiguous
// stretch of buffer data delivered, as (first sample, end sample), end exclusive.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

struct GetDataInfo {
    std::vector<std::pair<size_t, size_t>> spans;
};
