#include "process/server.h"

#include <signal.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "process/inbound_reader.h"
#include "process/request_batch.h"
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

// Other threads are running and may use what static destructors free, so the process ends at
// once, with its log written out.
[[noreturn]] void fatal(std::string_view message) {
    log::error(message);
    log::flush();
    std::_Exit(101);
}

// Runs `start`, which creates a thread; a thread that cannot be created ends the process.
template <typename F>
auto spawn(F&& start) {
    try {
        return std::forward<F>(start)();
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
}

// A heartbeat refreshes the session as it is read, while a long request may still be posting:
// the host sent it on time. It is answered (if it must be) in its turn.
InboundReader::OnArrival count_heartbeats(App& app) {
    return [&app](const Inbound& message, Instant arrived) {
        if (const auto* beat = std::get_if<inbound::SessionHeartbeat>(&message)) {
            (void)app.gate.heartbeat(beat->token, arrived);
        }
    };
}

// Handles requests in arrival order until the input ends, a frame cannot be read or a stop is
// requested. A frame error is logged and answered with a protocol error.
void serve(InboundReader& reader, App& app, RequestBatch& batch, const OutboundSender& sender,
           const ServerOptions& options) {
    for (;;) {
        InboundReader::Received received = reader.next();
        // A stop wins over requests read ahead of it.
        if (reader.stopped()) return;
        if (auto* message = std::get_if<Inbound>(&received.result)) {
            // The requests that arrive while a long one is handled are read ahead, so that a
            // heartbeat among them counts when it arrives.
            const bool long_request = RequestBatch::takes_long(*message);
            // A server that came back may have other displays: the request is judged by them.
            if (batch.begin(*message, reader.buffered())) check_layout(app);
            if (long_request) reader.read_ahead(true);
            handle(std::move(*message), app, options.clock(), received.arrived);
            batch.finish();
            if (long_request) reader.read_ahead(false);
            continue;
        }
        if (auto* error = std::get_if<FrameError>(&received.result)) {
            batch.end();
            // The text may quote the host's bytes; the log line keeps them on one line.
            log::error("frame error: " + escape_control(error->text));
            sender.send(outbound::Error{"protocol_error", error->text});
        }
        return;
    }
}

}  // namespace

int run_server(const BackendFactory& make_backend, const ServerOptions& options) {
    ::signal(SIGPIPE, SIG_IGN);
    log::info("server started");

    auto hotkey = std::make_shared<HotkeyFlag>();
    std::unique_ptr<InputBackend> backend = make_backend(hotkey);
    // A sender writes its reply itself when the writer thread has nothing queued before it: a
    // request's reply then needs no hand-over to another thread.
    auto channel = make_outbound_channel(
        [fd = options.output_fd](const Outbound& message) { return write_if_ready(fd, message); });
    std::optional<OutboundSender> own_sender(std::move(channel.first));
    std::atomic<bool> stop{false};
    std::thread writer = spawn([&] {
        return std::thread(writer_loop, std::move(channel.second), options.output_fd,
                           std::cref(stop));
    });

    std::vector<DisplayInfo> displays = backend->list_displays();
    std::shared_ptr<App> app = make_app(*own_sender, std::move(backend), std::move(displays),
                                        std::move(hotkey), options.platform);
    std::optional<WatchdogThread> watchdog;
    if (options.start_watchdog) spawn([&] { watchdog.emplace(app); });
    if (options.on_started) options.on_started(app);

    StoppableSource source(options.input_fd, options.stop_fd);
    RequestBatch batch(app->backend, *own_sender);
    std::optional<InboundReader> reader;
    spawn([&] {
        reader.emplace(source, options.clock, count_heartbeats(*app), [&batch] { batch.end(); },
                       [&app, &reader, &options] {
                           app->end_input(reader->stopped(), options.clock());
                       });
    });
    serve(*reader, *app, batch, *own_sender, options);
    // What was handled is written out, also when a stop cut the batch short.
    batch.end();

    // A stop signal ends the service the way the end of input does, with the same line.
    log::info("stdin closed, exiting");
    // Whatever the host's end, nothing the helper pressed stays held and the local input is
    // not left locked.
    app->backend.release_everything();
    own_sender.reset();
    stop.store(true);
    writer.join();
    // The watchdog may send until the writer has ended; what it sends afterwards is dropped.
    if (watchdog) watchdog->stop();
    reader.reset();
    return 0;
}

}  // namespace zv
