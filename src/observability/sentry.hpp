#pragma once

// Crash and error reports to a collector speaking the Sentry protocol: a client bound to the
// process, the scope it fills events from (user, breadcrumbs, the thread's transaction), the
// scrubbing applied before anything leaves the machine, and the reporting operations the rest
// of the program uses. Without a valid endpoint (QUORVEL_CRASH_REPORT_DSN) nothing is sent.
// No operation here reports a failure to its caller or waits for the network: events go to a
// bounded queue drained by the client's own sender thread.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::observability::sentry {

// ---------------------------------------------------------------------------------------------
// The scrub rule

inline constexpr std::size_t kMaxUnscrubbedBytes = 500;
inline constexpr const char* kScrubbed = "[scrubbed]";

// A text is PII-shaped when it is longer than 500 bytes or contains "/Users/", "/home/", "C:\"
// or the builder's home directory as a path (HOME when set and not "/").
bool is_pii_shaped(std::string_view text);
// Free text as it may leave the machine: the builder's home directory (as a whole path) becomes
// "~", and what is still PII-shaped after that becomes "[scrubbed]".
std::string scrub_text(std::string_view text);
// Re-reads HOME for the rule above. It is read once when observability starts; the program
// never changes HOME afterwards.
void refresh_home_marker();

// ---------------------------------------------------------------------------------------------
// Events

enum class Level { Debug, Info, Warning, Error, Fatal };
const char* level_name(Level level);  // "debug", "info", "warning", "error", "fatal"

struct Frame {
  std::optional<std::string> function;
  std::optional<std::string> package;  // the loaded image the code belongs to
  std::optional<std::string> abs_path;
  std::optional<std::string> filename;
  std::optional<std::uint32_t> lineno;
  std::optional<std::string> instruction_addr;  // "0x..."
};

struct Stacktrace {
  std::vector<Frame> frames;  // outermost call first
};

struct Exception {
  std::string type;
  std::string value;
  std::optional<Stacktrace> stacktrace;
};

struct Thread {
  std::optional<std::string> id;
  std::optional<std::string> name;
  bool crashed = false;
  std::optional<Stacktrace> stacktrace;
};

using Timestamp = std::chrono::system_clock::time_point;

struct Breadcrumb {
  Timestamp timestamp = std::chrono::system_clock::now();
  std::string category;
  std::string message;
  Level level = Level::Info;
  nlohmann::json data = nlohmann::json::object();
};

// The crash-report user: never an IP address and nothing beyond these three.
struct User {
  std::optional<std::string> id;
  std::optional<std::string> username;
  std::optional<std::string> email;
  bool operator==(const User&) const = default;
};

struct Event {
  std::string event_id;  // 32 lower-case hex digits; filled when empty
  std::string type = "event";  // "event" or "transaction"
  Timestamp timestamp = std::chrono::system_clock::now();
  Level level = Level::Error;
  std::optional<std::string> message;
  std::optional<std::string> logger;
  std::vector<Exception> exceptions;
  std::vector<Thread> threads;
  std::map<std::string, std::string> tags;
  nlohmann::json extra = nlohmann::json::object();  // key -> JSON value
  std::vector<Breadcrumb> breadcrumbs;
  std::optional<User> user;
  std::optional<std::string> release;
  std::optional<std::string> environment;
  std::optional<std::string> server_name;
  std::vector<nlohmann::json> debug_images;
  nlohmann::json contexts = nlohmann::json::object();
  // Performance transactions only.
  std::optional<std::string> transaction;
  std::optional<Timestamp> start_timestamp;
  nlohmann::json spans = nlohmann::json::array();
};

// The event's JSON body as the collector reads it (keys of absent parts left out).
nlohmann::json event_to_json(const Event& event);

// ---------------------------------------------------------------------------------------------
// Endpoint and client options

// "{scheme}://{public key}@{host}[:port]/[path/]{project id}" with scheme http or https, a
// public key of 32 lower-case hex digits and a numeric project id.
struct Dsn {
  std::string scheme;
  std::string public_key;
  std::string host;  // with ":port" when one was given
  std::string path;  // "" or "/prefix" before the project id
  std::string project_id;

  std::string envelope_url() const;
  std::string auth_header() const;  // the X-Sentry-Auth value
};
std::optional<Dsn> parse_dsn(std::string_view text);

struct ClientOptions {
  std::optional<Dsn> dsn;  // none: nothing is ever sent
  std::string release;
  std::string environment;
  double sample_rate = 1.0;          // error events
  double traces_sample_rate = 0.1;   // transactions not started as always-sampled
  std::function<Event(Event)> before_send;
  std::size_t max_breadcrumbs = 100;
  std::size_t queue_capacity = 64;   // events waiting for the sender; more are dropped
  std::chrono::milliseconds request_timeout{5'000};
  std::chrono::milliseconds connect_timeout{2'000};
  std::chrono::milliseconds shutdown_timeout{2'000};  // flush bound when the guard is dropped
};

// One envelope on its way to the collector.
struct Delivery {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{5'000};
  std::chrono::milliseconds connect_timeout{2'000};
  std::shared_ptr<const std::atomic<bool>> cancel;  // set when the client stops
};
// How envelopes reach the collector. Crash reporting sits below the platform layer and has no
// network of its own: start-up hands it the platform's HTTP client. Until then (or with an empty
// function) envelopes are dropped. Delivery failures are nobody's business.
using Deliver = std::function<void(const Delivery&)>;
void set_delivery(Deliver deliver);

// Endpoint from QUORVEL_CRASH_REPORT_DSN, release = the program's version, environment
// "production", rates 1.0 and 0.1, before-send = `scrub_event`.
ClientOptions build_client_options();

class Client;

// Keeps the client bound to the process. Dropping it flushes pending events (within the
// options' shutdown bound), stops the sender and unbinds the client.
class ClientGuard {
 public:
  ClientGuard() = default;
  explicit ClientGuard(std::shared_ptr<Client> client) : client_(std::move(client)) {}
  ~ClientGuard();
  ClientGuard(ClientGuard&& o) noexcept : client_(std::move(o.client_)) {}
  ClientGuard& operator=(ClientGuard&& o) noexcept;
  ClientGuard(const ClientGuard&) = delete;
  ClientGuard& operator=(const ClientGuard&) = delete;

  // Waits up to `timeout` for the queued events to be delivered; false when some are left.
  bool flush(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<Client> client_;
};

// Starts a client with `options`, binds it to the process (replacing any earlier one) and
// installs the hook that reports an unhandled exception reaching std::terminate.
ClientGuard init(ClientOptions options);

// True when a client with an endpoint is bound.
bool is_enabled();

// ---------------------------------------------------------------------------------------------
// Scope (shared by every thread of the process)

void set_user(std::optional<User> user);
std::optional<User> current_user();
void add_breadcrumb(Breadcrumb breadcrumb);  // oldest dropped beyond the buffer size
std::vector<Breadcrumb> current_breadcrumbs();
void clear_scope();  // forgets user and breadcrumbs

// Fills the event from the client and the scope (release, environment, user, breadcrumbs,
// contexts, host name, loaded images, the thread's transaction), samples it, passes it through
// the before-send hook and queues it. A user's e-mail address is never sent. A no-op without
// an endpoint.
void capture_event(Event event);

// ---------------------------------------------------------------------------------------------
// Performance transactions

class Transaction;

// Whether a transaction is always sent or kept at the options' traces sample rate.
enum class Sampling { Always, AtTracesRate };

// Starts a transaction. Without an enabled client the transaction records nothing.
std::shared_ptr<Transaction> start_transaction(std::string_view name, std::string_view op, Sampling sampling);
// Ends it and sends it when sampled; later calls do nothing.
void finish_transaction(const std::shared_ptr<Transaction>& txn);
// The transaction that is the current span of this thread, if any.
std::shared_ptr<Transaction> current_transaction();
// Makes `txn` this thread's current span; returns the previous one.
std::shared_ptr<Transaction> set_current_transaction(std::shared_ptr<Transaction> txn);

// A child span of this thread's current transaction, or of a new sampled-at-rate transaction
// when the thread has none. It ends when the returned token is released.
std::shared_ptr<void> enter_span(std::string_view op, std::string_view description, nlohmann::json data);

// ---------------------------------------------------------------------------------------------
// The reporting operations

// The before-send hook: drops the server name, the PII-shaped string entries of the extra data
// and the debug images, and scrubs exception and thread stack frames. Never drops an event.
Event scrub_event(Event event);
// Replaces the frame's PII-shaped absolute path and file name by "[scrubbed]".
void scrub_frame_paths(Frame& frame);

// An error event "[{category}] reported error" with tag "category" and extra "error".
void report_error(std::string_view category, std::string_view error);
// An info breadcrumb with that category and message.
void record_breadcrumb(std::string_view category, std::string_view message);
// An error message "[agent blocker] {summary}" (plus the trimmed description) with the tags
// source, task_id, stage and phase. Summary and description are the agent's own words, so each
// goes through `scrub_text` first.
void capture_agent_blocker(std::string_view task_id, std::string_view stage, std::uint32_t phase,
                           std::string_view summary, const std::optional<std::string>& description);

// 16 lower-case hex digits: SHA-256 of host name + "linux" + the build's architecture.
std::string hashed_device_id();

namespace detail {
const char* build_arch();      // "x86_64", "aarch64", ...
std::string host_name();       // invalid UTF-8 replaced; empty when it cannot be read
}  // namespace detail

}  // namespace quorvel::observability::sentry
