// zv-remote-input: the process entry. Only the first argument is looked at; anything that is not
// one of the options runs the server the host application talks to over stdin and stdout.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "process/diagnostics.h"
#include "process/platform_backend.h"
#include "process/server.h"
#include "process/stop_signals.h"
#include "process/usage.h"
#include "service/log.h"

namespace {

void print_stdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    zv::log::init();

    const std::string_view mode = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    if (mode == "-h" || mode == "--help") {
        print_stdout(zv::usage_text());
        return 0;
    }
    const std::optional<zv::Platform> platform = zv::choose_platform();
    if (!platform) return 1;
    const std::string_view reported = zv::reported_platform(*platform);
    const auto backend = [&] {
        return zv::make_platform_backend(*platform, std::make_shared<zv::HotkeyFlag>());
    };
    if (mode == "--info") return zv::run_info(*backend(), reported, print_stdout);
    if (mode == "--selftest") return zv::run_selftest(*backend(), reported, print_stdout);
    if (mode == "--selftest-lock") {
        auto hotkey = std::make_shared<zv::HotkeyFlag>();
        return zv::run_selftest_lock(*zv::make_platform_backend(*platform, hotkey), *hotkey,
                                     print_stdout);
    }

    zv::ServerOptions options;
    options.stop_fd = zv::install_stop_signals();
    options.platform = reported;
    // Every mode returns with every thread it started ended; the log's writers write out what
    // is queued as the process exits.
    return zv::run_server(
        [&](std::shared_ptr<zv::HotkeyFlag> hotkey) {
            return zv::make_platform_backend(*platform, std::move(hotkey));
        },
        options);
}
