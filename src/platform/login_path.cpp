/*
 * Runs a caller-supplied probe for PATH on a detached thread and makes other threads wait until
 * its answer is in the environment. The flag probing is the gate: start raises it, the probe
 * thread lowers it after setting PATH, and wait blocks on it. refresh passes the same gate first,
 * then merges a new answer into PATH instead of replacing it.
 */
#include "platform/login_path.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::platform::login_path {

namespace {

std::mutex gate_mutex;
std::condition_variable gate_done;
bool probing = false;
std::function<std::optional<std::string>()> stored_probe;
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
    // Locked only after the probe has returned. PATH is set before probing is cleared, so a
    // released waiter reads the new value.
    std::lock_guard lock(gate_mutex);
    if (path) ::setenv("PATH", path->c_str(), 1);
    probing = false;
    gate_done.notify_all();
  }).detach();
}

namespace {

std::vector<std::string> entries_of(const std::string& path) {
  std::vector<std::string> entries;
  for (std::size_t start = 0;;) {
    auto colon = path.find(':', start);
    entries.push_back(path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) return entries;
    start = colon + 1;
  }
}

}  // namespace

void remember_probe(std::function<std::optional<std::string>()> probe) {
  std::lock_guard lock(gate_mutex);
  stored_probe = std::move(probe);
}

void refresh() {
  // A probe still running from start would overwrite PATH and lose the entries merged below.
  wait();
  std::function<std::optional<std::string>()> probe;
  {
    std::lock_guard lock(gate_mutex);
    // Copied so that it runs without the lock; a probe that calls wait on this thread would
    // otherwise lock gate_mutex twice.
    probe = stored_probe;
  }
  if (!probe) return;
  std::optional<std::string> found;
  try {
    found = probe();
  } catch (...) {
    return;
  }
  if (!found) return;
  std::lock_guard lock(gate_mutex);
  const char* current = std::getenv("PATH");
  std::string path = current ? current : "";
  std::vector<std::string> held = entries_of(path);
  for (const std::string& entry : entries_of(*found)) {
    // With PATH "/usr/bin:/bin", the answer "/opt/x:/bin:/opt/x" adds "/opt/x" once, since held
    // also grows with each added entry.
    if (entry.empty() || std::find(held.begin(), held.end(), entry) != held.end()) continue;
    path += (path.empty() ? "" : ":") + entry;
    held.push_back(entry);
  }
  if (!current || path != current) ::setenv("PATH", path.c_str(), 1);
}

void wait() {
  // probing falls only after the probe returns, so waiting here from inside it would never end.
  if (on_probe_thread) return;
  std::unique_lock lock(gate_mutex);
  gate_done.wait(lock, [] { return !probing; });
}

}  // namespace quorvel::platform::login_path
