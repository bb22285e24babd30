/*
 * Serves HTTP on a loopback port from one background thread, so a test can inspect what a client
 * sent and choose what it gets back. The constructor opens the port and starts `serve`, which
 * takes one connection at a time, reads the request, records it and wakes waiters, then replies or
 * parks the connection. `mu_` guards the recorded requests and the configured answers; parked
 * connections belong to the serving thread until the destructor has joined it. The free functions
 * at the end supply a port that refuses connections and take an envelope body apart.
 */
#include "observability/test_collector.hpp"

#include "app/observability_start.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sstream>
#include <stdexcept>

namespace quorvel::testing {

namespace {

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back into
// `port`. The caller owns the returned descriptor.
int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Polls in 20 ms steps so that a stop request is noticed while the peer is silent. A hang-up also
// counts as readable; the following recv reports it.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 20);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

Collector::Collector(Mode mode, int status, std::string body) : mode_(mode), status_(status), body_(std::move(body)) {
  // Crash reports reach a collector through the delivery that start-up installs.
  observability::sentry::set_delivery(&app::deliver_over_http);
  // The socket listens before the thread exists, so a client connecting right after construction
  // waits in the backlog instead of being refused.
  listen_fd_ = listen_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

Collector::~Collector() {
  stop_ = true;
  // Joining comes first: `held_` has no lock, and the listener must stay open while the thread may
  // still poll it.
  thread_.join();
  for (auto& held : held_) ::close(held.first);
  ::close(listen_fd_);
}

std::string Collector::dsn(std::string_view key, std::string_view project) const {
  return "http://" + std::string(key) + "@127.0.0.1:" + std::to_string(port_) + "/" + std::string(project);
}

bool Collector::read_request(int fd, ReceivedRequest& out) {
  std::string data;
  char buf[8192];
  std::size_t header_end = std::string::npos;
  std::size_t content_length = 0;
  while (true) {
    // With the blank line found at offset 100 and a content length of 20, the request is complete
    // at 124 bytes. Without a content-length header the body counts as empty.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
    if (!wait_readable(fd, stop_)) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      std::istringstream lines(data.substr(0, header_end));
      std::string line;
      std::getline(lines, line);
      std::istringstream first(line);
      first >> out.method >> out.path;
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Lower-casing makes the content-length lookup work however the client spells it. A
        // repeated header keeps its last value.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        out.headers[name] = value;
      }
      if (auto it = out.headers.find("content-length"); it != out.headers.end())
        content_length = std::stoul(it->second);
    }
  }
  out.body = data.substr(header_end + 4, content_length);
  return true;
}

void Collector::route(std::string path, int status, std::string body) {
  std::lock_guard lk(mu_);
  routes_[std::move(path)] = {status, std::move(body)};
}

void Collector::set_default(int status, std::string body) {
  std::lock_guard lk(mu_);
  status_ = status;
  body_ = std::move(body);
}

void Collector::reply_and_close(int fd, const std::string& path) {
  int status = 0;
  std::string body;
  {
    std::lock_guard lk(mu_);
    // The query is cut off first, so "/a?x=1" finds the route "/a"; a path without "?" is used
    // whole.
    auto it = routes_.find(path.substr(0, path.find('?')));
    status = it != routes_.end() ? it->second.first : status_;
    body = it != routes_.end() ? it->second.second : body_;
  }
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: application/json\r\n" +
                      "X-Collector: test\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  ::close(fd);
}

// Only flips the mode. The serving thread sends the replies itself, which keeps `held_` in one
// thread.
void Collector::answer_held() { mode_ = Mode::Answer; }

void Collector::serve() {
  while (!stop_.load()) {
    // Polls the listener in short steps, so held requests are answered soon after `answer_held`.
    pollfd p{listen_fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 20);
    if (mode_ == Mode::Answer && !held_.empty()) {
      for (auto& [held, path] : held_) reply_and_close(held, path);
      held_.clear();
    }
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ReceivedRequest req;
    bool ok = read_request(fd, req);
    std::string path = req.path;
    if (ok) {
      {
        // Recorded before any reply, so a client that already has its answer will find its request
        // in `received`.
        std::lock_guard lk(mu_);
        received_.push_back(std::move(req));
      }
      cv_.notify_all();
    }
    if (ok && mode_ == Mode::Silent) {
      // The open descriptor passes to `held_`; it is closed by the later reply or by the
      // destructor.
      held_.emplace_back(fd, path);
      continue;
    }
    if (ok) {
      reply_and_close(fd, path);
      continue;
    }
    ::close(fd);
  }
}

std::vector<ReceivedRequest> Collector::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // The predicate is tested before sleeping, so requests that came earlier count. After a timeout
  // the result may hold fewer than `count`.
  cv_.wait_for(lk, timeout, [&] { return received_.size() >= count; });
  return received_;
}

std::vector<ReceivedRequest> Collector::received() const {
  std::lock_guard lk(mu_);
  return received_;
}

int closed_port() {
  int port = 0;
  int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

// Expects header, item header and payload on one line each. The length check applies only when the
// item states a length; malformed JSON throws.
EnvelopeItem parse_envelope(const std::string& body) {
  std::istringstream in(body);
  std::string header, item, payload;
  std::getline(in, header);
  std::getline(in, item);
  std::getline(in, payload);
  EnvelopeItem out;
  out.header = nlohmann::json::parse(header);
  auto item_json = nlohmann::json::parse(item);
  out.type = item_json.value("type", "");
  if (item_json.contains("length") && item_json["length"].get<std::size_t>() != payload.size())
    throw std::runtime_error("envelope item length does not match its payload");
  out.payload = nlohmann::json::parse(payload);
  return out;
}

}  // namespace quorvel::testing
