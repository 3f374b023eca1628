#include "process/request_batch.h"

#include <variant>

namespace zv {

RequestBatch::RequestBatch(BackendHolder& backend, const OutboundSender& replies)
    : backend_(backend), replies_(replies) {}

bool RequestBatch::takes_long(const Inbound& message) {
    return std::holds_alternative<inbound::Text>(message) ||
           std::holds_alternative<inbound::StateSync>(message);
}

bool RequestBatch::begin(const Inbound& message, bool next_buffered) {
    const bool long_request = takes_long(message);
    more_ = !long_request && batched_ + 1 < MAX_BATCH && next_buffered;
    if (long_request) {
        end();
    } else if (more_ && batched_++ == 0) {
        replies_.hold(true);
    }
    return backend_.run([more = more_](InputBackend& b) {
        b.note_activity();
        b.batch_writes(more);
        return b.take_reconnected();
    });
}

void RequestBatch::finish() {
    backend_.run([](InputBackend& b) { b.note_activity(); });
    if (!more_) end();
}

void RequestBatch::end() {
    if (batched_ == 0) return;
    batched_ = 0;
    backend_.run([](InputBackend& b) { b.flush_writes(); });
    replies_.hold(false);
}

}  // namespace zv
