// Waiting in tests for what another thread or process brings about, and watching that something
// does not happen. Both look at the predicate often at first (every 50 us, backing off to every
// 5 ms), so a wait ends soon after its predicate turns and a long limit costs nothing when the
// code is sound: the limit only stops a hang. A check that nothing happens watches for the whole
// stated span and fails at the first look that sees it happen; it never sleeps and counts.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace zv::test {

namespace detail {

class Looks {
public:
    void pause() {
        std::this_thread::sleep_for(step_);
        step_ = std::min(step_ * 2, MAX_STEP);
    }

private:
    static constexpr std::chrono::microseconds MAX_STEP{5000};
    std::chrono::microseconds step_{50};
};

}  // namespace detail

// True as soon as `pred` holds; false when it still does not once `limit` has passed. The
// predicate is looked at once more after the limit, so a look that took long does not lose a
// result that came in time.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    detail::Looks looks;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        looks.pause();
    }
    return true;
}

// True when `pred` holds at every look for the whole of `span`; false at the first look where
// it does not.
template <class Pred>
bool stays_for(Pred&& pred, std::chrono::steady_clock::duration span) {
    const auto end = std::chrono::steady_clock::now() + span;
    detail::Looks looks;
    for (;;) {
        if (!pred()) return false;
        if (std::chrono::steady_clock::now() >= end) return true;
        looks.pause();
    }
}

}  // namespace zv::test
