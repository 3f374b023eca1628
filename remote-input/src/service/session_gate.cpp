#include "service/session_gate.h"

#include <utility>

namespace zv {

bool tokens_equal(std::string_view presented, std::string_view stored) {
    if (presented.size() != stored.size()) return false;
    // Every byte is visited and folded into one accumulator; the volatile keeps the compiler
    // from turning the loop into an early exit.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(presented[i]) ^
                                                  static_cast<unsigned char>(stored[i])));
    }
    return diff == 0;
}

bool SessionGate::start(std::string session_id, std::string token, std::uint64_t display_id,
                        Instant now) {
    std::lock_guard guard(lock_);
    if (session_) return false;
    session_ = ActiveSession{std::move(session_id), std::move(token), display_id, now};
    return true;
}

bool SessionGate::heartbeat(std::string_view token, Instant now) {
    std::lock_guard guard(lock_);
    if (!session_ || !tokens_equal(token, session_->token)) return false;
    // Counted when it arrived, possibly before it is handled: never moves back.
    if (now > session_->last_heartbeat) session_->last_heartbeat = now;
    return true;
}

bool SessionGate::end(std::string_view token) {
    std::lock_guard guard(lock_);
    if (!session_) return true;
    if (!tokens_equal(token, session_->token)) return false;
    session_.reset();
    return true;
}

void SessionGate::clear() {
    std::lock_guard guard(lock_);
    session_.reset();
}

std::optional<ActiveSessionInfo> SessionGate::active() const {
    std::lock_guard guard(lock_);
    if (!session_) return std::nullopt;
    return ActiveSessionInfo{session_->session_id, session_->display_id};
}

std::optional<std::uint64_t> SessionGate::active_display() const {
    std::lock_guard guard(lock_);
    if (!session_) return std::nullopt;
    return session_->display_id;
}

bool SessionGate::is_expired(const ActiveSession& session, Instant now, Duration timeout) {
    const Duration elapsed =
        now > session.last_heartbeat ? now - session.last_heartbeat : Duration::zero();
    return elapsed > timeout;
}

bool SessionGate::expired(Instant now, Duration timeout) const {
    std::lock_guard guard(lock_);
    return session_ && is_expired(*session_, now, timeout);
}

bool SessionGate::clear_if_expired(Instant now, Duration timeout) {
    std::lock_guard guard(lock_);
    if (!session_ || !is_expired(*session_, now, timeout)) return false;
    session_.reset();
    return true;
}

}  // namespace zv
