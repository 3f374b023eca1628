// Asking mutter for a stream's current picture. mutter sends a stream a picture when the stream
// starts and afterwards only when the screen changes; a stream that is paused and resumed starts
// again, and mutter sends it the picture of the moment. Moving the pointer does not serve: over a
// window that shows no cursor, or with the cursor left out of the stream, nothing changes on the
// screen and no picture comes.
#pragma once

#include <pipewire/stream.h>

namespace zv::gnome {

// On the thread that runs the stream's loop.
inline void request_picture(pw_stream* stream) {
    pw_stream_set_active(stream, false);
    pw_stream_set_active(stream, true);
}

}  // namespace zv::gnome
