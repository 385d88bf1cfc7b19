/*
 * Keeps two mutex-guarded pointer sets, counted live pointers and pointers forgotten at a reset,
 * so that removal still recognises both.
 */
#include "allocations.h"

namespace tobii_sim::detail {

void Allocations::add(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(p);
}

bool Allocations::remove(const void* p) {
    if (p == nullptr) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // A live pointer is erased from live_ and the forgotten set is not searched.
    return live_.erase(p) == 1 || forgotten_.erase(p) == 1;
}

void Allocations::forget_outstanding() {
    std::lock_guard<std::mutex> lock(mutex_);
    forgotten_.insert(live_.begin(), live_.end());
    live_.clear();
}

std::size_t Allocations::outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
}

}  // namespace tobii_sim::detail
