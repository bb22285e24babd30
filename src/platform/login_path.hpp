#pragma once

// PATH from the builder's login shell, found in the background. A heavy profile can take seconds,
// and nothing the window draws at start needs it; what runs a program does. So the probe runs on a
// thread of its own while the window starts, and every child process waits for it (bounded by the
// probe's own limit) before it reads PATH: an agent, git or the CLI checks started early still get
// the builder's PATH.

#include <functional>
#include <optional>
#include <string>

namespace quorvel::platform::login_path {

// Starts `probe` on a thread of its own. When it answers a PATH, that becomes this process's PATH
// before any waiter goes on; no answer leaves PATH as it was. At most one probe runs at a time.
void start(std::function<std::optional<std::string>()> probe);

// The probe `refresh` asks (start-up gives it the same one it starts with).
void remember_probe(std::function<std::optional<std::string>()> probe);

// Asks the remembered probe again, on the calling thread, and adds to PATH (at its end) the
// entries of its answer that PATH does not hold yet: a folder the builder put on the login
// shell's PATH since the program started becomes usable without a restart. Nothing is removed;
// nothing happens when no probe was remembered or it answers nothing.
void refresh();

// Returns once no started probe is still running: at once when none was started, or when called
// from the probe itself (a program it runs must not wait for it).
void wait();

}  // namespace quorvel::platform::login_path
