// The one control session the helper allows at a time, kept under the token its session_start
// carried. The gate talks to nothing else: no system calls, no messages, no log lines.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/clock.h"

namespace zv {

// The active session as stored in the gate.
struct ActiveSession {
    std::string session_id;  // as received; only reported, never compared
    std::string token;       // as received; compared in constant time
    std::uint64_t display_id = 0;
    Instant last_heartbeat;  // start instant, then the arrival of every accepted heartbeat
};

// What `active` hands out: copies the caller owns.
struct ActiveSessionInfo {
    std::string session_id;
    std::uint64_t display_id = 0;
    friend bool operator==(const ActiveSessionInfo&, const ActiveSessionInfo&) = default;
};

// Byte-for-byte equality whose running time does not depend on where the first differing byte
// lies; a length mismatch is refused at once (the length is not the secret).
bool tokens_equal(std::string_view presented, std::string_view stored);

// One lock around an optional ActiveSession. Used by the request thread (start, heartbeat, end,
// active) and the watchdog thread (expired, clear, clear_if_expired). Every operation holds the
// lock from its first read to its last write and neither calls out nor takes another lock under
// it, so the gate's lock is always the innermost one. Lives as long as App.
class SessionGate {
public:
    // Refused (false) when a session is already stored; that session is left exactly as it was.
    bool start(std::string session_id, std::string token, std::uint64_t display_id, Instant now);
    // True when a session is stored and `token` matches. The last heartbeat becomes `now` unless
    // it is already later: a heartbeat is counted when it arrives and again when it is handled.
    bool heartbeat(std::string_view token, Instant now);
    // True when the gate is empty afterwards: the token matched, or nothing was active.
    bool end(std::string_view token);
    // Drops the session, if any; no token needed.
    void clear();
    std::optional<ActiveSessionInfo> active() const;
    // The active session's display alone; the input path needs no copy of the session id.
    std::optional<std::uint64_t> active_display() const;
    // True when a session is stored and strictly more than `timeout` has passed since its last
    // heartbeat. A `now` earlier than the last heartbeat counts as no time passed.
    bool expired(Instant now, Duration timeout) const;
    // expired() and clear() as one step under the lock, so a session started between the two
    // calls cannot be cleared by mistake. True when a session was removed.
    bool clear_if_expired(Instant now, Duration timeout);

private:
    static bool is_expired(const ActiveSession& session, Instant now, Duration timeout);

    mutable std::mutex lock_;
    std::optional<ActiveSession> session_;
};

}  // namespace zv
