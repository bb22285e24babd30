/*
 * Lets tests speak to the server at the level of bytes, over two paths that share one socket
 * class. roundtrip() connects, sends a rendered request, reads until a whole answer parses and
 * drops the connection. EventStream keeps its connection: open() takes the head off the buffer,
 * and next() then turns chunks into text and text into events. read_endpoint() has to come first
 * on a stream, since the session id and the path to post to are cut from that event. Reads make
 * progress only inside the calling thread, so the server has to run on another one.
 */
#pragma once

// A small HTTP client for the MCP server tests: raw requests over a socket with bounded waits, an
// event-stream reader that undoes chunked encoding and splits events, and JSON-RPC posting.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

namespace quorvel::mcp::testing {

using namespace std::chrono_literals;
inline constexpr auto kWait = std::chrono::seconds(10);  // a bound on waits expected to end

class TestSocket {
 public:
  // The address has to be numeric; make_address throws on a host name. A refused connection
  // returns false.
  bool connect(std::uint16_t port, const std::string& address = "127.0.0.1") {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::make_address(address), port}, ec);
    return !ec;
  }
  // A failed write is not reported here; it shows when a later read meets the end or its limit.
  void send(const std::string& bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes), ec);
  }
  // Reads until `done(buffer)` holds, the peer closes, or the limit passes.
  bool read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = kWait) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Tested before each read, so bytes already buffered are enough, and the last bytes before the
    // peer's end still count.
    while (!done(buffer)) {
      if (eof) return false;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      bool finished = false;
      char chunk[4096];
      socket_.async_read_some(boost::asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
        finished = true;
        // A read cancelled at the limit is not the peer's end.
        if (ec && ec != boost::asio::error::operation_aborted) eof = true;
        buffer.append(chunk, n);
      });
      // A context that has run out of work stays stopped, and run_for would return at once without
      // this.
      io_.restart();
      io_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(left));
      if (!finished) {
        boost::system::error_code ignored;
        socket_.cancel(ignored);
        io_.restart();
        // Runs the cancelled read's handler to its end before returning, because it writes to
        // `chunk` and `finished`, which live on this stack frame. Bytes that arrived at the last
        // moment are kept, hence the final done().
        io_.run();
        return done(buffer);
      }
    }
    return true;
  }
  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  std::string buffer;
  bool eof = false;

 private:
  boost::asio::io_context io_;
  // Declared after io_, which it is built on, and so destroyed before it.
  boost::asio::ip::tcp::socket socket_{io_};
};

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

inline std::string lower(std::string s) {
  // The cast matters because tolower is undefined for a negative char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parses a complete response with a Content-Length from the front of `raw`.
inline std::optional<HttpAnswer> parse_answer(const std::string& raw) {
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  HttpAnswer a;
  // "HTTP/1.1 " is nine characters, so the three digits of the status start at 9.
  a.status = std::stoi(raw.substr(9, 3));
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    auto eol = raw.find("\r\n", pos);
    auto line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      a.headers[lower(line.substr(0, colon))] = value;
    }
    pos = eol + 2;
  }
  // An answer without Content-Length, a chunked one included, counts as having an empty body.
  std::size_t length = a.headers.count("content-length") ? std::stoul(a.headers["content-length"]) : 0;
  if (raw.size() < end + 4 + length) return std::nullopt;
  a.body = raw.substr(end + 4, length);
  return a;
}

struct Request {
  std::string method = "POST";
  std::string target;
  std::map<std::string, std::string> headers;
  std::string body;
  // Set it to send a Host header that differs from the address connected to.
  std::optional<std::string> host;  // default "127.0.0.1:<port>"
};

inline std::string render(const Request& r, std::uint16_t port) {
  std::string out = r.method + " " + r.target + " HTTP/1.1\r\n";
  out += "Host: " + r.host.value_or("127.0.0.1:" + std::to_string(port)) + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  // A POST states its length even when the body is empty, so the server knows that nothing
  // follows.
  if (r.method == "POST" || !r.body.empty()) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out + r.body;
}

// A refused connection, an early close and a time-out all give nullopt.
inline std::optional<HttpAnswer> roundtrip(std::uint16_t port, const Request& r) {
  TestSocket s;
  if (!s.connect(port)) return std::nullopt;
  s.send(render(r, port));
  s.read_until([](const std::string& b) { return parse_answer(b).has_value(); });
  return parse_answer(s.buffer);
}

struct Event {
  std::string name;
  std::string data;
};

// One GET /sse stream.
class EventStream {
 public:
  bool open(std::uint16_t port, const std::string& query = "", std::map<std::string, std::string> headers = {}) {
    port_ = port;
    if (!socket_.connect(port)) return false;
    Request r;
    r.method = "GET";
    r.target = "/sse" + query;
    r.headers = std::move(headers);
    std::string text = render(r, port);
    // A stream stays open: no "Connection: close".
    text.replace(text.find("Connection: close\r\n"), 19, "");
    socket_.send(text);
    if (!socket_.read_until([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; })) return false;
    auto end = socket_.buffer.find("\r\n\r\n");
    head_ = socket_.buffer.substr(0, end);
    // What follows the head stays in the buffer, as the first chunks may have come in the same
    // read. head() can be read even when the status was not 200.
    socket_.buffer.erase(0, end + 4);
    return head_.rfind("HTTP/1.1 200", 0) == 0;
  }

  const std::string& head() const { return head_; }

  // Events already received are returned before the limit is looked at. From "event:
  // message\ndata: {}" come the name "message" and the data "{}"; with several data lines the last
  // one wins.
  std::optional<Event> next(std::chrono::milliseconds limit = kWait) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      decode_chunks();
      auto sep = body_.find("\n\n");
      if (sep != std::string::npos) {
        std::string block = body_.substr(0, sep);
        body_.erase(0, sep + 2);
        Event e;
        std::size_t pos = 0;
        while (pos <= block.size()) {
          auto eol = block.find('\n', pos);
          std::string line = block.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
          if (line.rfind("event: ", 0) == 0) e.name = line.substr(7);
          if (line.rfind("data: ", 0) == 0) e.data = line.substr(6);
          if (eol == std::string::npos) break;
          pos = eol + 1;
        }
        return e;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      std::size_t before = socket_.buffer.size();
      // Waits for any growth, then tries again, since a read may bring only part of a chunk or of
      // an event. Passing `left` keeps all the reads within one limit.
      if (!socket_.read_until([before](const std::string& b) { return b.size() > before; }, left)) return std::nullopt;
    }
  }

  // The next "message" event's JSON.
  std::optional<nlohmann::json> next_message(std::chrono::milliseconds limit = kWait) {
    auto e = next(limit);
    if (!e || e->name != "message") return std::nullopt;
    return nlohmann::json::parse(e->data);
  }

  std::string endpoint_path() const { return endpoint_.substr(endpoint_.find("/messages")); }
  // Skips the ten characters of "sessionId=" and takes all the rest, so the id has to be the last
  // parameter.
  std::string session_id() const { return endpoint_.substr(endpoint_.find("sessionId=") + 10); }
  bool read_endpoint() {
    auto e = next();
    if (!e || e->name != "endpoint") return false;
    endpoint_ = e->data;
    return true;
  }
  const std::string& endpoint() const { return endpoint_; }
  bool closed_by_server(std::chrono::milliseconds limit = kWait) {
    // The condition never holds, so this returns only at the peer's end or after the full limit.
    socket_.read_until([](const std::string&) { return false; }, limit);
    return socket_.eof;
  }
  void close() { socket_.close(); }

 private:
  void decode_chunks() {
    auto& raw = socket_.buffer;
    for (;;) {
      auto eol = raw.find("\r\n");
      if (eol == std::string::npos) return;
      std::size_t size = std::stoul(raw.substr(0, eol), nullptr, 16);
      // Leaves an incomplete chunk for the next read. "5\r\nhello\r\n" has its size line ending at
      // 1 and needs 1 + 2 + 5 + 2 = 10 bytes; sizes are hexadecimal.
      if (raw.size() < eol + 2 + size + 2) return;
      body_ += raw.substr(eol + 2, size);
      raw.erase(0, eol + 2 + size + 2);
    }
  }

  TestSocket socket_;
  std::uint16_t port_ = 0;
  std::string head_;
  std::string body_;
  std::string endpoint_;
};

// The body is sent as given, so a test can also post text that is not valid JSON. An empty token
// leaves out the Authorization header.
inline Request post_json(const std::string& target, const std::string& body, const std::string& token = "") {
  Request r;
  r.target = target;
  r.headers["Content-Type"] = "application/json";
  if (!token.empty()) r.headers["Authorization"] = "Bearer " + token;
  r.body = body;
  return r;
}

}  // namespace quorvel::mcp::testing
