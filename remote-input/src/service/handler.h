// Answers one request from the host: checks it against the session gate and the cached display
// list, calls at most one group of backend operations and puts at most one reply on the
// outbound channel. Never fails; every refusal is a reply.
#pragma once

#include <utility>

#include "protocol/messages.h"
#include "service/app.h"
#include "service/clock.h"

namespace zv {

// Request thread only, one message at a time in arrival order. `now` is the monotonic reading
// a session start records; `arrived` is the reading taken when the message was read, and a
// heartbeat counts from it. Takes backend.lock as the outer lock; see App for the order of the others. The only
// log line it writes is the INFO line at session start.
void handle(Inbound message, App& app, Instant now, Instant arrived);
// A message handled as it arrives.
inline void handle(Inbound message, App& app, Instant now) {
    handle(std::move(message), app, now, now);
}

}  // namespace zv
