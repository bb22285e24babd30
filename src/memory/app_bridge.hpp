#pragma once

// Where project memory meets the running application: the page events of memory changes, and the
// application-wide memory-store lock that serialises the builder's edits with the agents' memory
// tools. The page's commands and the agents' tools both go through these.

#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "memory/events.hpp"
#include "platform/runtime.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "util/result.hpp"

namespace quorvel::memory {

// Events posted to the main thread, so they reach the page after the command or tool that caused
// them; a failed send is dropped.
EventSink posted_sink(std::shared_ptr<platform::shell::AppHandle> app);
// Events sent at once from the calling thread; a failed send is dropped.
EventSink direct_sink(std::shared_ptr<platform::shell::AppHandle> app);

inline std::string store_lock_poisoned() {
  return std::string("memory_store_mutex poisoned: ") + platform::kPoisonedLockCause;
}

// Runs `fn` (returning a Result) while holding the application's `memory_store_mutex`. A lock an
// earlier holder failed inside gives "memory_store_mutex poisoned: {}" without running `fn`; an
// exception escaping `fn` poisons it.
template <class F>
auto with_memory_store(platform::Guarded<std::monostate>& mutex, F&& fn) -> std::invoke_result_t<F> {
  try {
    auto held = mutex.lock();
    if (held.poisoned()) return fail(store_lock_poisoned());
    return fn();
  } catch (...) {
    mutex.poison();
    throw;
  }
}

}  // namespace quorvel::memory
