// Turns SIGTERM, SIGINT and SIGHUP into an orderly end of server mode: the handler writes the
// signal number to a pipe that the server's input source watches beside standard input.
#pragma once

namespace zv {

// Installs the handlers (once per process) and returns the pipe's read end, or -1 when the
// pipe cannot be made (the signals then keep their default action). A second signal after the
// first restores the default action and raises it again, so a shutdown that cannot finish
// (for example a host that stopped reading while the writer is blocked) can still be ended.
int install_stop_signals();

}  // namespace zv
