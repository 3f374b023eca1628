// The host side of the demo's desktop steps: the opening of the session every step sends, the
// conversation printed frame by frame, and the helper's end.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace zv::e2e {

// hello, a locked session on `display_id`, then a move and a left click at (0.25, 0.25):
// requests 1 to 5 of every demo script.
std::vector<std::string> demo_opening(const std::string& display_id);

// Sends each request and prints it with the reply (or "(no reply)" after `wait`);
// `after_reply(i)` runs after request i's reply and may fail the step. True when every request
// was answered and no `after_reply` failed.
bool run_demo_script(Child& helper, const std::vector<std::string>& script, Millis wait,
                     const std::function<bool(std::size_t)>& after_reply = {});

// Closes the helper's stdin and prints its exit status and its log; the exit status.
std::optional<int> end_demo_helper(Child& helper, Millis wait);

// The received text as the demo prints it: a final carriage return spelled out.
std::string shown_text(std::string text);

}  // namespace zv::e2e
