// The grants the helper needs from the system, asked fresh on every call (the user may change
// them while the helper runs), never prompting. From macOS 10.15 posting events and listening to
// the keyboard are grants of their own, which may disagree with accessibility trust; before,
// trust covers both.
#pragma once

namespace zv::mac {

// Whether the running system is 10.15 or later.
bool catalina_or_later();

// The process may post events: CGPreflightPostEventAccess from 10.15, AXIsProcessTrusted before.
// Every injection gate and permission_ok ask this.
bool post_event_access();

// The process may tap key events (Input Monitoring): CGPreflightListenEventAccess from 10.15;
// before, trust covers it.
bool listen_event_access();

}  // namespace zv::mac
