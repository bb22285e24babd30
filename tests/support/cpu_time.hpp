#pragma once

// How long a piece of work keeps this process on the CPU. A bound on the work a parser or matcher
// does is set in CPU time: on a machine whose cores are busy with other work, wall time stretches
// with the load (four times over at a load of four per core) while the work itself does not.

#include <chrono>
#include <ctime>
#include <utility>

namespace quorvel::testing {

template <class Work>
std::chrono::milliseconds cpu_time_of(Work&& work) {
  const std::clock_t start = std::clock();
  std::forward<Work>(work)();
  return std::chrono::milliseconds((std::clock() - start) * 1000 / CLOCKS_PER_SEC);
}

}  // namespace quorvel::testing
