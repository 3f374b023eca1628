// The batching of server mode. Requests already buffered behind the one at hand form a batch
// with it: their events may stay buffered in the backend and their replies held in the channel
// until the batch ends, and the batch writes the events first, so that no reply reaches the
// host before its input went to the system. The last request of a burst writes its own events
// and the batch's before them, so a lone request is handled as if there were no batching, and
// its status tells whether its input could be written.
//
// A batch ends after its last request, after MAX_BATCH requests, before a long request, before
// the server may wait for input, and before the server stops or reports a frame error. Used by
// the serving thread alone; it takes the backend lock for each group of backend calls.
#pragma once

#include "protocol/messages.h"
#include "service/backend_holder.h"
#include "service/outbound_channel.h"

namespace zv {

class RequestBatch {
public:
    static constexpr int MAX_BATCH = 64;

    // `replies` is the sender whose hold keeps the batch's replies back; both must outlive
    // this object.
    RequestBatch(BackendHolder& backend, const OutboundSender& replies);

    // True for the requests that may take long (text, state_sync). The requests that arrive
    // while one is handled are read ahead, and what it sends goes out at once.
    static bool takes_long(const Inbound& message);

    // Called before a request is handled, with whether the next request is already buffered.
    // Ends the batch before a long request; otherwise keeps the request in the batch when more
    // requests wait behind it and the batch has room. Notes activity on the backend: the time
    // spent handling a request is not a silence of the host. Returns true when the backend
    // connected to its server again since the last request: the request is then to be judged
    // by the displays that server has.
    bool begin(const Inbound& message, bool next_buffered);
    // Called after the request is handled: notes activity again, and ends the batch unless the
    // request stayed in it.
    void finish();
    // Writes out the events left buffered, then releases the held replies. Nothing when no
    // batch is open.
    void end();

private:
    BackendHolder& backend_;
    const OutboundSender& replies_;
    int batched_ = 0;    // requests in the open batch
    bool more_ = false;  // the request at hand stays in the batch
};

}  // namespace zv
