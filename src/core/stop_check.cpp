// The per-thread stop callback and its sticky answer.
#include "stop_check.hpp"

namespace dravik {
namespace {

thread_local StopCallback current_callback = nullptr;
thread_local bool stopped = false;

}  // namespace

ScopedStopCheck::ScopedStopCheck(StopCallback callback) noexcept
    : previous_callback_(current_callback), previous_stopped_(stopped) {
    current_callback = callback;
    stopped = false;
}

ScopedStopCheck::~ScopedStopCheck() {
    // A stop asked for in a nested scope also stops the enclosing calculation.
    const bool stop_seen = stopped;
    current_callback = previous_callback_;
    stopped = previous_callback_ != nullptr && (previous_stopped_ || stop_seen);
}

bool ScopedStopCheck::stop_was_requested() const noexcept { return stopped; }

bool stop_requested() noexcept {
    if (stopped) return true;
    if (current_callback == nullptr) return false;
    stopped = current_callback();
    return stopped;
}

}  // namespace dravik
