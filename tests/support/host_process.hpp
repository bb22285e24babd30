#pragma once

// One instance of the program as a child process (the headless sync host): calls go in as JSON
// lines, answers and events come out as JSON lines. Each instance has a home of its own, so it
// is another builder on the machine.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace quorvel::testing {

class HostProcess {
 public:
  struct Options {
    std::filesystem::path home;
    std::vector<std::string> args;                           // after the program's path
    std::vector<std::pair<std::string, std::string>> env;    // set or replaced in the child
    // Receives every event (on the reader thread) instead of keeping it for `wait_for`.
    std::function<void(const nlohmann::json&)> on_event;
  };

  explicit HostProcess(const std::filesystem::path& home) : HostProcess(Options{.home = home}) {}

  explicit HostProcess(Options options) : on_event_(std::move(options.on_event)) {
    // Everything the child needs is made before the fork: only exec-safe calls follow it.
    std::vector<std::pair<std::string, std::string>> overrides = std::move(options.env);
    overrides.emplace_back("HOME", options.home.string());
    overrides.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& [k, v] : overrides) replaced = replaced || k == key;
      if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [k, v] : overrides) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {QUORVEL_SYNC_HOST_PATH};
    for (auto& a : options.args) argv_text.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }

  ~HostProcess() {
    close_input();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reader_.join();
  }

  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  int pid() const { return pid_; }

  // A command of the page; {"ok", "result"|"error"}, or {"ok": false} when no answer came in time.
  nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object(),
                      std::chrono::seconds bound = std::chrono::seconds(120)) {
    return request({{"cmd", cmd}, {"args", std::move(args)}}, bound);
  }

  // An MCP tool, called as an agent's session calls it; the result is the tool's text.
  nlohmann::json tool(const std::string& name, nlohmann::json args,
                      std::chrono::seconds bound = std::chrono::seconds(120)) {
    return request({{"tool", name}, {"args", std::move(args)}}, bound);
  }

  // The first event line since the start (or the last `forget_lines`) that satisfies `match`;
  // fails the test after the bound.
  template <class F>
  nlohmann::json wait_for(F&& match, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock lk(mu_);
    std::size_t seen = 0;
    nlohmann::json found;
    const bool ok = cv_.wait_for(lk, bound, [&] {
      for (; seen < lines_.size(); ++seen)
        if (match(lines_[seen])) {
          found = lines_[seen];
          return true;
        }
      return false;
    });
    EXPECT_TRUE(ok) << "no matching line";
    return found;
  }

  // Every line so far, as text.
  std::string transcript() {
    std::lock_guard lk(mu_);
    std::string out;
    for (const nlohmann::json& l : lines_)
      out += l.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return out;
  }

  void forget_lines() {
    std::lock_guard lk(mu_);
    lines_.clear();
  }

  void close_input() {
    std::lock_guard lk(write_mu_);
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }

 private:
  nlohmann::json request(nlohmann::json line, std::chrono::seconds bound) {
    int id = 0;
    {
      std::lock_guard lk(write_mu_);
      id = ++next_id_;
      line["id"] = id;
      const std::string text = line.dump() + "\n";
      if (to_ < 0 || ::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return {{"ok", false}, {"error", "host input closed"}};
    }
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, bound, [&] { return answers_.contains(id); }))
      return {{"ok", false}, {"error", "no answer within " + std::to_string(bound.count()) + " s"}};
    nlohmann::json answer = std::move(answers_[id]);
    answers_.erase(id);
    return answer;
  }

  void read_lines(int fd) {
    std::string buffer;
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
        nlohmann::json line = nlohmann::json::parse(buffer.substr(start, nl - start), nullptr, false);
        if (line.is_object() && line.contains("id")) {
          const int id = line.value("id", 0);
          std::lock_guard lk(mu_);
          answers_[id] = std::move(line);
          cv_.notify_all();
        } else if (on_event_) {
          on_event_(line);
        } else {
          std::lock_guard lk(mu_);
          lines_.push_back(std::move(line));
          cv_.notify_all();
        }
      }
      buffer.erase(0, start);
    }
    ::close(fd);
  }

  std::function<void(const nlohmann::json&)> on_event_;
  pid_t pid_ = -1;
  std::mutex write_mu_;
  int to_ = -1;
  int next_id_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<nlohmann::json> lines_;
  std::map<int, nlohmann::json> answers_;
};

}  // namespace quorvel::testing
