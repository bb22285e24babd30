#pragma once

// The backlog's grooming queue as the application state holds it (the rules that fill and drain
// it are the backlog's).

#include <cstdint>
#include <deque>
#include <string>

namespace quorvel::state {

struct GroomingQueueState {
  std::deque<std::string> queue;  // item ids waiting for a groomer, first in first out, none twice
  std::uint32_t running = 0;      // groomers taken from the queue and not yet released
};

}  // namespace quorvel::state
