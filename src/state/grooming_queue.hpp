#pragma once

// The backlog's grooming queue as the application state holds it (the rules that fill and drain
// it are the backlog's).

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "platform/file_lock.hpp"

namespace quorvel::state {

struct GroomingQueueState {
  std::deque<std::string> queue;  // item ids waiting for a groomer, first in first out, none twice
  std::uint32_t running = 0;      // groomers taken from the queue and not yet released
  // The claims of this program's running groomers, by claim file: held until the groomer's end is
  // recorded, so a claim file found unheld at an open is a run this program lost.
  std::map<std::string, platform::LockFile> claims;
};

}  // namespace quorvel::state
