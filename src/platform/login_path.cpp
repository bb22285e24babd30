#include "platform/login_path.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quorvel::platform::login_path {

namespace {

std::mutex gate_mutex;
std::condition_variable gate_done;
bool probing = false;
thread_local bool on_probe_thread = false;

}  // namespace

void start(std::function<std::optional<std::string>()> probe) {
  {
    std::lock_guard lock(gate_mutex);
    if (probing) return;
    probing = true;
  }
  // A PATH that already exists is replaced in place by setenv, so threads reading other variables
  // meanwhile never see the environment's array moved under them.
  if (!std::getenv("PATH")) ::setenv("PATH", "/usr/bin:/bin", 0);
  std::thread([probe = std::move(probe)] {
    pthread_setname_np(pthread_self(), "login-path");
    on_probe_thread = true;
    std::optional<std::string> path;
    try {
      path = probe();
    } catch (...) {
      path.reset();  // a failed probe leaves PATH as it was
    }
    std::lock_guard lock(gate_mutex);
    if (path) ::setenv("PATH", path->c_str(), 1);
    probing = false;
    gate_done.notify_all();
  }).detach();
}

void wait() {
  if (on_probe_thread) return;
  std::unique_lock lock(gate_mutex);
  gate_done.wait(lock, [] { return !probing; });
}

}  // namespace quorvel::platform::login_path
