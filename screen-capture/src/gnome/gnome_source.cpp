#include "capture_source.h"

namespace zv {
std::shared_ptr<CaptureSource> make_gnome_source() { return nullptr; }
}
