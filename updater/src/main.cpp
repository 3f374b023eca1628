// zv-updater <app_path> <update_path> <log_dir> [--restart]
// Replaces the installed bundle with the new one, logs the run to <log_dir>/hot-update.log and
// reports through the exit code: 0 done, 1 failed, 2 bad usage. Writes nothing to stdout.
#include <cstdio>
#include <string>
#include <string_view>

#include "apply.h"
#include "log.h"

using namespace zv::updater;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: zv-updater <app_path> <update_path> <log_dir> [--restart]\n", stderr);
        return 2;
    }
    // The first three arguments are the paths whatever they look like; "--restart" counts
    // wherever it stands.
    ApplyOptions options{argv[1], argv[2], argv[3], false};
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--restart") options.restart = true;
    }

    if (auto err = init_log(options.log_dir)) {
        std::fprintf(stderr, "log init failed: %s\n", err->text().c_str());
        return 1;
    }
    log_info("zv-updater start app=" + options.app_path + " update=" + options.update_path +
             " restart=" + (options.restart ? "true" : "false"));

    if (auto err = apply_bundle_update(options)) {
        const std::string text = err->text();
        log_error("zv-updater apply failed: " + text);
        std::fprintf(stderr, "%s\n", text.c_str());
        return 1;
    }
    log_info("zv-updater apply succeeded");
    return 0;
}
