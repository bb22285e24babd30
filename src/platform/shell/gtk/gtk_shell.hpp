#pragma once

// The GTK 3 + WebKitGTK window shell: one window with a web view serving the embedded page from
// the "quorvel" URI scheme, the page's command bridge, events pushed into the page, the native
// menu bar, dialogs, and the event loop. Only the program links it; tests use the headless shell.

#include "platform/shell/context.hpp"

namespace quorvel::platform::shell::gtk {

// Initialises GTK, creates the window, runs the setup hook and the event loop, runs the exit
// hook when the application ends, and returns the exit status. A restart request re-executes
// the program after the exit hook and so does not return.
int run_application(Launch launch);

}  // namespace quorvel::platform::shell::gtk
