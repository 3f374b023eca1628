#include "demo_script.h"

#include <cstdio>

namespace zv::e2e {

std::vector<std::string> demo_opening(const std::string& display_id) {
    return {
        R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"linux"})",
        R"({"type":"session_start","seq":2,"session_id":"demo","token":"secret-token","display_id":)" +
            display_id + R"(,"lock_input":true})",
        R"({"type":"mouse_move","seq":3,"x":0.25,"y":0.25,"mods":0})",
        R"({"type":"mouse_button","seq":4,"button":"left","action":"down","x":0.25,"y":0.25,"mods":0})",
        R"({"type":"mouse_button","seq":5,"button":"left","action":"up","x":0.25,"y":0.25,"mods":0})",
    };
}

bool run_demo_script(Child& helper, const std::vector<std::string>& script, Millis wait,
                     const std::function<bool(std::size_t)>& after_reply) {
    bool ok = true;
    for (std::size_t i = 0; i < script.size(); ++i) {
        std::printf("host -> helper: %s\n", script[i].c_str());
        helper.write_all(frame(script[i]));
        const auto reply = read_frame(helper, wait);
        std::printf("helper -> host: %s\n", reply.value_or("(no reply)").c_str());
        if (!reply) ok = false;
        if (after_reply && !after_reply(i)) ok = false;
    }
    return ok;
}

std::optional<int> end_demo_helper(Child& helper, Millis wait) {
    helper.close_stdin();
    const auto exit_status = helper.wait(wait);
    std::printf("helper exited with status %d\n", exit_status.value_or(-1));
    std::printf("helper log (stderr):\n%s", helper.stderr_to_end(wait).c_str());
    return exit_status;
}

std::string shown_text(std::string text) {
    if (!text.empty() && text.back() == '\r') text.replace(text.size() - 1, 1, "\\r");
    return text;
}

}  // namespace zv::e2e
