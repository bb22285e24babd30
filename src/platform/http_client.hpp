#pragma once

// A small blocking HTTP/1.1 client over libcurl (TLS with the system's trust store, peers
// verified). Feature code sends its requests through here and never calls libcurl itself.
//
//   platform::http::Request req;
//   req.method = "POST";
//   req.url = "https://collector.example/api/1/envelope/";
//   req.headers = {{"Content-Type", "application/json"}};
//   req.body = text;
//   req.timeout = std::chrono::seconds(5);
//   auto res = platform::http::send(req);   // Result<Response>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace quorvel::platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  Headers headers;
  std::string body;  // sent when not empty (or when the method is POST/PUT/PATCH)
  // Bound on the whole exchange: connecting, sending, waiting and receiving.
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // Redirects are followed (at most 5) only when asked, and then only to https addresses.
  bool follow_redirects = false;
  // A response body longer than this fails the request with "HTTP request failed: response body
  // too large"; 0 means no bound.
  std::size_t max_body_bytes = 0;
  // Called on the sending thread for every piece of the response body as it arrives, with the
  // length the server announced (none when it did not).
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> content_length)> on_progress;
  // Another thread sets it to true to abandon the request; `send` then returns within a few
  // tens of milliseconds with the error "HTTP request failed: cancelled".
  std::shared_ptr<const std::atomic<bool>> cancel;
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case, in the order received
  std::string body;

  // The first header of that name (case-insensitive), or empty text.
  std::string header(std::string_view name) const;
};

// Sends the request and waits for the whole answer. Every HTTP status is a response; transport
// failures (name resolution, refused connection, TLS, time-out, cancellation) are errors of the
// form "HTTP request failed: <cause>". The URL is not repeated in the error text, because query
// strings may carry keys.
Result<Response> send(const Request& request);

}  // namespace quorvel::platform::http
