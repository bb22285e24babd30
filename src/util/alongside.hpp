#pragma once

// Independent slow steps (git runs, mostly) that overlap instead of waiting for each other.

#include <future>
#include <system_error>

namespace quorvel::util {

// Runs `fn` on a thread of its own while the caller goes on (or, when no thread can be started,
// when its result is asked for).
template <class F>
auto alongside(F fn) -> std::future<decltype(fn())> {
  try {
    return std::async(std::launch::async, fn);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, fn);
  }
}

}  // namespace quorvel::util
