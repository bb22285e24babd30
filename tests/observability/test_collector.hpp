#pragma once

// A tiny HTTP collector on 127.0.0.1 for tests: it records each request it reads and either
// answers it or, in silent mode, does not answer (holding the connection open) to stand for a
// collector that hangs, until the test calls `answer_held()`.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class Collector {
 public:
  enum class Mode { Answer, Silent };

  explicit Collector(Mode mode = Mode::Answer, int status = 200, std::string body = "{}");
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  int port() const { return port_; }
  std::string dsn(std::string_view key = "0123456789abcdef0123456789abcdef", std::string_view project = "42") const;

  // Waits until `count` requests have arrived or `timeout` passes; returns those received.
  std::vector<ReceivedRequest> wait_for(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<ReceivedRequest> received() const;

  // Silent mode ends: the held requests are answered now, later ones at once.
  void answer_held();

  // Requests for `path` (compared without the query) are answered with this status and body;
  // the others keep the collector's default answer, which `set_default` changes.
  void route(std::string path, int status, std::string body);
  void set_default(int status, std::string body);

 private:
  void serve();
  bool read_request(int fd, ReceivedRequest& out);

  void reply_and_close(int fd, const std::string& path);

  std::atomic<Mode> mode_;
  int status_;
  std::string body_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ReceivedRequest> received_;
  std::vector<std::pair<int, std::string>> held_;  // silent mode: connections kept open, and their paths
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
int closed_port();

// The event (or transaction) JSON carried by an envelope body, and its item type.
struct EnvelopeItem {
  nlohmann::json header;
  std::string type;
  nlohmann::json payload;
};
EnvelopeItem parse_envelope(const std::string& body);

}  // namespace quorvel::testing
