#pragma once

// Sizes of the benchmarks: full for measuring, small when QUORVEL_BENCH_SMOKE is set. The test
// suite runs every benchmark program once that way (nothing timed is asserted), so a benchmark
// that no longer builds or runs is noticed at once.

#include <cstdlib>

namespace quorvel::bench {

inline bool smoke() {
  const char* v = std::getenv("QUORVEL_BENCH_SMOKE");
  return v && *v && *v != '0';
}

template <class T>
T scaled(T full, T small) {
  return smoke() ? small : full;
}

}  // namespace quorvel::bench
