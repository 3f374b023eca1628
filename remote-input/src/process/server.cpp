#include "process/server.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "process/inbound_reader.h"
#include "process/server_io.h"
#include "protocol/frame.h"
#include "service/app.h"
#include "service/handler.h"
#include "service/log.h"
#include "service/outbound_channel.h"
#include "service/watchdog.h"
#include "zv/log_escape.h"

namespace zv {
namespace {

[[noreturn]] void fatal(std::string_view message) {
    log::error(message);
    log::flush();
    std::_Exit(101);
}

template <typename F>
std::thread spawn(F&& body) {
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
}

}  // namespace

int run_server(const BackendFactory& make_backend, const ServerOptions& options) {
    ::signal(SIGPIPE, SIG_IGN);
    log::info("server started");

    auto hotkey = std::make_shared<HotkeyFlag>();
    std::unique_ptr<InputBackend> backend = make_backend(hotkey);
    // A reply that finds nothing before it is written by the thread that made it: no hand-over
    // to the writer thread on a request's path.
    auto [sender, receiver] = make_outbound_channel(
        [fd = options.output_fd](const Outbound& message) { return write_if_ready(fd, message); });
    std::optional<OutboundSender> own_sender(std::move(sender));
    std::atomic<bool> stop{false};
    std::thread writer = spawn([receiver = std::move(receiver), fd = options.output_fd,
                                &stop]() mutable { writer_loop(std::move(receiver), fd, stop); });

    std::vector<DisplayInfo> displays = backend->list_displays();
    std::shared_ptr<App> app = make_app(*own_sender, std::move(backend), std::move(displays),
                                        std::move(hotkey), options.platform);
    if (options.start_watchdog) spawn([app] { watchdog_loop(app); }).detach();
    if (options.on_started) options.on_started(app);

    StoppableSource source(options.input_fd, options.stop_fd);
    // A heartbeat refreshes the session as it is read, while a long request may still be
    // posting: the host sent it on time. It is answered (if it must be) in its turn.
    const auto on_arrival = [&app](const Inbound& message, Instant arrived) {
        if (const auto* beat = std::get_if<inbound::SessionHeartbeat>(&message)) {
            (void)app->gate.heartbeat(beat->token, arrived);
        }
    };
    // Requests already buffered behind the one at hand form a batch with it: their events may
    // stay buffered in the backend and their replies held in the channel until the batch is
    // written out, the events first, so that no reply reaches the host before its input went to
    // the system. The last request of a burst writes its own events, with the batch's before
    // them, so a lone request is handled as if there were no batching and its status tells
    // whether its input could be written. A batch also ends before the loop may wait for input,
    // after MAX_BATCH requests, and before a long request.
    constexpr int MAX_BATCH = 64;
    int batched = 0;
    const auto end_batch = [&] {
        if (batched == 0) return;
        batched = 0;
        app->backend.run([](InputBackend& b) { b.flush_writes(); });
        own_sender->hold(false);
    };
    std::optional<InboundReader> reader;
    try {
        reader.emplace(source, options.clock, on_arrival, end_batch,
                       [&app] { app->input_ended.store(true); });
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
    for (;;) {
        InboundReader::Received received = reader->next();
        // A stop wins over requests read ahead of it.
        if (reader->stopped()) break;
        if (auto* message = std::get_if<Inbound>(&received.result)) {
            // Held buttons count as stuck only after a silence of the host: the time spent
            // handling a request (which may be long) is not one.
            const auto note_activity = [](InputBackend& b) { b.note_activity(); };
            // Only these may take long; the requests that arrive meanwhile are read ahead. What
            // a long request sends (and the watchdog meanwhile) goes out at once.
            const bool long_request = std::holds_alternative<inbound::Text>(*message) ||
                                      std::holds_alternative<inbound::StateSync>(*message);
            const bool more = !long_request && batched + 1 < MAX_BATCH && reader->buffered();
            if (long_request) {
                end_batch();
                reader->read_ahead(true);
            } else if (more && batched++ == 0) {
                own_sender->hold(true);
            }
            app->backend.run([more](InputBackend& b) {
                b.note_activity();
                b.batch_writes(more);
            });
            handle(std::move(*message), *app, options.clock(), received.arrived);
            app->backend.run(note_activity);
            if (long_request) reader->read_ahead(false);
            if (!more) end_batch();
            continue;
        }
        if (auto* error = std::get_if<FrameError>(&received.result)) {
            end_batch();
            // The text may quote the host's bytes; the log line keeps them on one line.
            log::error("frame error: " + escape_control(error->text));
            own_sender->send(outbound::Error{"protocol_error", error->text});
        }
        break;
    }
    // What was handled is written out, also when a stop cut the batch short.
    end_batch();

    // A stop signal ends the service the way the end of input does, with the same line.
    log::info("stdin closed, exiting");
    // Whatever the host's end, nothing the helper pressed stays held and the local input is
    // not left locked.
    app->backend.release_everything();
    own_sender.reset();
    stop.store(true);
    writer.join();
    reader.reset();
    return 0;
}

}  // namespace zv
