// A per-thread way to stop a long calculation from outside (Ctrl-C in the host). The core
// knows nothing of the host: whoever calls it may install a callback for the current
// thread, and the long loops poll it. Once the callback has asked to stop, every later
// poll on that thread answers "stop" without calling it again, until the scope ends.
#pragma once

#include <cstdint>

namespace dravik {

// Returns true when the calculation should stop. Called on the calculating thread.
using StopCallback = bool (*)() noexcept;

// Installs `callback` for the current thread for the lifetime of the object; the one
// installed before (if any) and its state come back afterwards.
class ScopedStopCheck {
public:
    explicit ScopedStopCheck(StopCallback callback) noexcept;
    ~ScopedStopCheck();
    ScopedStopCheck(const ScopedStopCheck&) = delete;
    ScopedStopCheck& operator=(const ScopedStopCheck&) = delete;

    // Whether a stop was asked for while this scope was installed.
    bool stop_was_requested() const noexcept;

private:
    StopCallback previous_callback_;
    bool previous_stopped_;
};

// Polls the current thread's callback: true when the calculation must end now (with
// CalcError::interrupted()). False whenever no callback is installed.
bool stop_requested() noexcept;

// For tight loops: polls on every `Every`th call only.
template <std::uint32_t Every>
class StopPoll {
public:
    bool operator()() noexcept { return ++count_ % Every == 0 && stop_requested(); }

private:
    std::uint32_t count_ = 0;
};

}  // namespace dravik
