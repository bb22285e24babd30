#pragma once

// The window's application handle by name only, for headers that take or hold it by pointer.

namespace quorvel::platform::shell {
class AppHandle;
}
