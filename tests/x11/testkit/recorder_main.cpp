// The recording application as a process of its own, as a desktop's applications are: on the
// display given, it says "ready\n" once its window has the focus, then writes the text of every
// key press to standard output as it reads it. Ends when standard input closes. With a second
// argument it takes that many milliseconds over each key press, as a slow application does.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <string>

#include "recorder.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: zv-x11-recorder DISPLAY [MS-PER-PRESS]\n", stderr);
        return 2;
    }
    const std::chrono::milliseconds per_press(argc == 3 ? std::atoi(argv[2]) : 0);
    std::string error;
    auto recorder = zv::x11test::Recorder::start(argv[1], &error);
    if (!recorder) {
        std::fprintf(stderr, "recorder: %s\n", error.c_str());
        return 1;
    }
    recorder->on_event([per_press](const zv::x11test::Event& event) {
        if (event.kind == zv::x11test::Event::Kind::KeyDown && per_press.count() > 0) {
            std::this_thread::sleep_for(per_press);
        }
        if (event.text.empty()) return;
        std::size_t done = 0;
        while (done < event.text.size()) {
            const ssize_t n = ::write(1, event.text.data() + done, event.text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    });
    (void)!::write(1, "ready\n", 6);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
