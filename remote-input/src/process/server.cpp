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

#include "process/server_io.h"
#include "protocol/frame.h"
#include "service/app.h"
#include "service/handler.h"
#include "service/log.h"
#include "service/outbound_channel.h"
#include "service/watchdog.h"

namespace zv {
namespace {

[[noreturn]] void fatal(std::string_view message) {
    log::error(message);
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

    std::unique_ptr<InputBackend> backend = make_backend();
    auto [sender, receiver] = make_outbound_channel();
    std::optional<OutboundSender> own_sender(std::move(sender));
    std::atomic<bool> stop{false};
    std::thread writer = spawn([receiver = std::move(receiver), fd = options.output_fd,
                                &stop]() mutable { writer_loop(std::move(receiver), fd, stop); });

    std::vector<DisplayInfo> displays = backend->list_displays();
    std::shared_ptr<App> app = make_app(*own_sender, std::move(backend), std::move(displays));
    if (options.start_watchdog) spawn([app] { watchdog_loop(app); }).detach();

    StoppableSource source(options.input_fd, options.stop_fd);
    FrameReader reader(source);
    for (;;) {
        FrameResult result = reader.next();
        if (auto* message = std::get_if<Inbound>(&result)) {
            {
                std::lock_guard<std::mutex> guard(app->backend.lock);
                app->backend.backend->note_activity();
            }
            handle(std::move(*message), *app, SteadyClock::now());
            continue;
        }
        if (source.stopped()) break;
        if (auto* error = std::get_if<FrameError>(&result)) {
            log::error("frame error: " + error->text);
            own_sender->send(outbound::Error{"protocol_error", error->text});
        }
        break;
    }

    // A stop signal ends the service the way the end of input does, with the same line.
    log::info("stdin closed, exiting");
    // Whatever the host's end, nothing the helper pressed stays held and the local input is
    // not left locked.
    {
        std::lock_guard<std::mutex> guard(app->backend.lock);
        app->backend.backend->set_lock(false);
        app->backend.backend->reset_input_state();
    }
    own_sender.reset();
    stop.store(true);
    writer.join();
    return 0;
}

}  // namespace zv
