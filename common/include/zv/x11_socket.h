// A socket to an X server used under a deadline: connecting, the connection setup and the
// first replies, each wait ending by `end` whatever the server does (accepts and never answers,
// answers in part, or answers something else). Xlib and xcb wait for a server without a limit;
// their callers ask here first.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zv::x11socket {

using Clock = std::chrono::steady_clock;

// Whether `fd` became ready for `events` (poll's) before `end`; interrupted waits go on.
bool wait_for(int fd, short events, Clock::time_point end);

// A non-blocking socket connected to `address`, or -1; `late` is set when the deadline, not a
// refusal, ended the attempt. The caller owns the socket.
int connect_to(int family, const sockaddr* address, socklen_t length, Clock::time_point end,
               bool& late);
// The server's socket for display `number` at `host` as a display name gives them: "" or
// "unix" the local socket (its abstract address first, as the libraries try it, then the socket
// file), a path that socket file, anything else a host reached over TCP at port 6000 + number.
// -1 and `late` as connect_to.
int connect_display(const std::string& host, int number, Clock::time_point end, bool& late);

// How many of `size` bytes came before the end of the stream, an error or `end`.
std::size_t read_fully(int fd, void* into, std::size_t size, Clock::time_point end);
// Whether all `size` bytes went out before an error or `end`.
bool send_fully(int fd, const void* from, std::size_t size, Clock::time_point end);

// `bytes` padded with zeros to a multiple of four, appended to `out`, as the protocol sends
// strings.
void append_padded(std::string& out, const std::string& bytes);
// Whether the body of a Success answer to a little-endian setup request holds what its counts
// say: the vendor, the pixmap formats and at least one screen with its depths and visuals.
bool well_formed_setup(std::string_view body);
// A server's own words for a log line: padding and a final line break dropped, the rest
// escaped so that nothing in it can end the line or forge another.
std::string server_text(std::string text);

}  // namespace zv::x11socket
