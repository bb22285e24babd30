#pragma once

// The application state by name only, for headers that take it by reference.

namespace quorvel::state {
class AppState;
}
