// A display held by a fake X server: a unix socket at the abstract address "/tmp/.X11-unix/XN"
// (no file, no real server's socket touched), or a TCP port on the loopback address, that
// answers every client as it is told, for tests of clients against servers that stall, lie or
// refuse.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::x11test {

class FakeXServer {
public:
    enum class Answer {
        Nothing,             // accepts and reads the client's setup, answers nothing
        NotX,                // bytes no X server sends
        StallAfterGreeting,  // a Success header announcing a setup of ordinary size, then nothing
        HugeLength,          // a Success header announcing the largest setup there is, then nothing
        Garbage,       // a Success header, then bytes of the announced length that are no setup
        Accept,        // a complete, valid setup (one 1024x768 screen); requests go unanswered
        Serve,         // the same setup; every request gets an empty reply of its sequence number
        Refuse,        // Failed (status 0) with `reason`
        ShortRefusal,  // Failed with a stated reason length of `stated`, of which `reason` is sent
        Authenticate,  // Authenticate (status 2) with `reason`
    };

    // What one connection gets.
    struct Script {
        Answer answer = Answer::Nothing;
        std::string reason;
        std::size_t stated = 0;  // ShortRefusal: the reason length the header states
        bool close = false;      // close once answered; otherwise held open until the end
    };

    // Where clients reach it: the abstract unix address, or TCP on the loopback address at
    // port 6000 + N, as a display on another machine is reached.
    enum class Transport { Local, Tcp };

    // The n-th connection gets scripts[n], the last script every later one. Null with `error`
    // set when no display number was free.
    static std::unique_ptr<FakeXServer> start(std::vector<Script> scripts,
                                              std::string* error = nullptr,
                                              Transport transport = Transport::Local);
    static std::unique_ptr<FakeXServer> start(Script script, std::string* error = nullptr,
                                              Transport transport = Transport::Local) {
        return start(std::vector<Script>{std::move(script)}, error, transport);
    }
    ~FakeXServer();
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;

    // ":N" (or "127.0.0.1:N" over TCP), as $DISPLAY names it.
    const std::string& display() const { return display_; }
    // Connections answered so far.
    int connections() const { return accepted_.load(); }
    // Whether `count` connections were answered by `limit` from now.
    bool wait_for_connections(int count, std::chrono::milliseconds limit) const;

private:
    FakeXServer() = default;
    void serve();
    void answer(int client, const Script& script);
    void serve_requests(int client, bool big);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::string display_;
    std::vector<Script> scripts_;
    std::atomic<int> accepted_{0};
    std::mutex held_lock_;
    std::vector<int> held_;
    std::vector<std::thread> servers_;
    std::thread server_;
};

// The bytes of the answers, for tests that look at one without a socket. `big`: the client
// asked for most significant byte first.
std::string fake_x_answer(const FakeXServer::Script& script, bool big = false);

}  // namespace zv::x11test
