// Answers one request from the host: checks it against the session gate and the cached display
// list, calls at most one group of backend operations and puts at most one reply on the
// outbound channel. Never fails; every refusal is a reply.
#pragma once

#include "protocol/messages.h"
#include "service/app.h"
#include "service/clock.h"

namespace zv {

// Main (stdin-reading) thread only, one message at a time in arrival order. `now` is the
// monotonic reading used for session start and heartbeat. Takes backend.lock as the outer
// lock; see App for the order of the others. The only log line it writes is the INFO line at
// session start.
void handle(Inbound message, App& app, Instant now);

}  // namespace zv
