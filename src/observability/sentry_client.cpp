// The crash-report client bound to the process: scope, sender thread, transactions and the hook
// that reports an unhandled exception reaching std::terminate.

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <typeinfo>

#include "observability/sentry.hpp"
#include "util/random.hpp"
#include "util/shared_value.hpp"

namespace quorvel::observability::sentry {

// ---------------------------------------------------------------------------------------------
// Delivery: set once at start-up, read by the sender thread for each envelope.

namespace {

util::SharedValue<Deliver> g_delivery;

Deliver current_delivery() { return g_delivery.get(); }

}  // namespace

void set_delivery(Deliver deliver) { (void)g_delivery.exchange(std::move(deliver)); }

// ---------------------------------------------------------------------------------------------
// Client: options plus the sender thread draining a bounded queue of envelopes.

class Client {
 public:
  explicit Client(ClientOptions options) : options_(std::move(options)) {
    // Without a DSN no thread starts, which is why run() may dereference options_.dsn unchecked
    // and enqueue() drops what it gets. The thread captures this, so the client must not be
    // copied.
    if (options_.dsn) sender_ = std::thread([this] { run(); });
  }
  ~Client() { shutdown(std::chrono::milliseconds(0)); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }
  bool enabled() const { return options_.dsn.has_value(); }

  void enqueue(std::string envelope) {
    {
      // stop_ is tested first, and shutdown() sets it under this mutex before joining, so sender_
      // is not inspected here while it is being joined.
      std::lock_guard lk(mu_);
      // A slow or absent collector must not let reports pile up: extra ones are dropped.
      if (stop_ || !sender_.joinable() || queue_.size() >= options_.queue_capacity) return;
      queue_.push_back(std::move(envelope));
    }
    // flush() waits on the same condition variable as the sender, so waking a single waiter could
    // pick a flusher and leave the sender asleep with work queued.
    cv_.notify_all();
  }

  // True once the queue is empty and no delivery is running, false on timeout. True does not mean
  // the collector accepted anything, because run() swallows failures. A client without a sender
  // returns true at once.
  bool flush(std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return queue_.empty() && !in_flight_; });
  }

  // The order matters: drain for at most the timeout, set stop_ and discard the rest, cancel the
  // running delivery, then wake and join. mu_ is free during join() because the sender needs it to
  // finish its loop. join_mu_ makes a second caller wait and then find nothing to join.
  void shutdown(std::chrono::milliseconds timeout) {
    std::lock_guard join_lk(join_mu_);
    if (!sender_.joinable()) return;
    flush(timeout);
    {
      std::lock_guard lk(mu_);
      stop_ = true;
      queue_.clear();
    }
    cancel_->store(true);
    cv_.notify_all();
    sender_.join();
  }

 private:
  void run() {
    while (true) {
      std::string body;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        body = std::move(queue_.front());
        queue_.pop_front();
        // Set in the same critical section as the pop, so flush() cannot see an empty queue while
        // an envelope is still on its way out.
        in_flight_ = true;
      }
      Delivery delivery;
      delivery.url = options_.dsn->envelope_url();
      delivery.headers = {{"Content-Type", "application/x-sentry-envelope"},
                          {"X-Sentry-Auth", options_.dsn->auth_header()},
                          {"User-Agent", "quorvel/" + options_.release}};
      delivery.body = std::move(body);
      delivery.timeout = options_.request_timeout;
      delivery.connect_timeout = options_.connect_timeout;
      delivery.cancel = cancel_;
      // Fetched anew for each envelope; with no function set, the envelope is dropped. Exceptions
      // must stop here, since one leaving the thread function would end the process through
      // std::terminate.
      if (Deliver deliver = current_delivery()) {
        try {
          deliver(delivery);
        } catch (...) {
        }
      }
      {
        std::lock_guard lk(mu_);
        in_flight_ = false;
      }
      cv_.notify_all();
    }
  }

  ClientOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool in_flight_ = false;
  bool stop_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex join_mu_;
  std::thread sender_;
};

// ---------------------------------------------------------------------------------------------
// The process-wide hub: the bound client and the scope.

namespace {

// mu guards the other fields. It is not recursive, so code holding it must not call bound_client()
// or the scope functions, which lock it themselves.
struct Hub {
  std::mutex mu;
  std::shared_ptr<Client> client;
  std::optional<User> user;
  std::deque<Breadcrumb> breadcrumbs;
  std::size_t max_breadcrumbs = 100;
};

Hub& hub() {
  // Never destroyed: threads and the terminate hook may report while the process ends.
  static Hub* h = new Hub;
  return *h;
}

std::shared_ptr<Client> bound_client() {
  std::lock_guard lk(hub().mu);
  return hub().client;
}

// Rates of 1 and above accept, and 0 and below reject, without drawing. Otherwise a draw from [0,
// 1) must be under the rate: at 0.25, 0.10 passes and 0.25 does not.
bool sample(double rate) {
  if (rate >= 1.0) return true;
  if (rate <= 0.0) return false;
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < rate;
}

nlohmann::json device_contexts() {
  nlohmann::json os = {{"name", "linux"}};
  struct utsname u{};
  if (uname(&u) == 0) {
    os["version"] = u.release;
    os["kernel_version"] = u.version;
  }
  return {{"os", os},
          {"device", {{"arch", detail::build_arch()}}},
          {"runtime", {{"name", "libstdc++"}, {"version", __VERSION__}}}};
}

// Callback for dl_iterate_phdr, filling the vector from loaded_images(). It returns 0 even for a
// skipped image, because another value would stop the walk.
int collect_image(dl_phdr_info* info, size_t, void* data) {
  auto* images = static_cast<std::vector<nlohmann::json>*>(data);
  std::string path = info->dlpi_name ? info->dlpi_name : "";
  // The main program is listed with an empty name, so its path comes from /proc/self/exe; if that
  // cannot be read, the image is left out.
  if (path.empty()) {
    std::error_code ec;
    path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  if (path.empty()) return 0;
  // Finds the extent of the loadable segments. With one at 0x1000 of size 0x200 and one at 0x3000
  // of size 0x500, lo is 0x1000, hi is 0x3500 and image_size is 0x2500. Without such a segment hi
  // stays 0, below lo, and the image is skipped.
  std::uint64_t lo = UINT64_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<std::uint64_t>(lo, ph.p_vaddr);
    hi = std::max<std::uint64_t>(hi, ph.p_vaddr + ph.p_memsz);
  }
  if (hi <= lo) return 0;
  images->push_back({{"type", "elf"},
                     {"code_file", path},
                     {"image_addr", fmt::format("0x{:x}", info->dlpi_addr + lo)},
                     {"image_size", hi - lo}});
  return 0;
}

std::vector<nlohmann::json> loaded_images() {
  std::vector<nlohmann::json> images;
  dl_iterate_phdr(collect_image, &images);
  return images;
}

std::string envelope_for(const Event& event) {
  // The replace handler substitutes invalid UTF-8; with the default one dump() would throw and the
  // report would be lost. Without indentation the payload stays on one line.
  std::string payload = event_to_json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  nlohmann::json header = {{"event_id", event.event_id}};
  nlohmann::json item = {{"type", event.type == "transaction" ? "transaction" : "event"},
                         {"length", payload.size()},
                         {"content_type", "application/json"}};
  return header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Transactions

class Transaction {
 public:
  Transaction(std::string name, std::string op, bool sampled)
      : name(std::move(name)),
        op(std::move(op)),
        trace_id(util::random_hex(16)),
        span_id(util::random_hex(8)),
        sampled(sampled) {}

  const std::string name;
  const std::string op;
  const std::string trace_id;
  const std::string span_id;
  const Timestamp start = std::chrono::system_clock::now();
  // Decided once at the start. An unsampled transaction can still be current and be finished, but
  // its spans are not recorded and nothing is sent.
  const bool sampled;

  std::mutex mu;
  bool finished = false;
  nlohmann::json spans = nlohmann::json::array();
};

namespace {

thread_local std::shared_ptr<Transaction> t_current;

// A log span recorded as a child of a transaction, or as a transaction of its own.
struct SpanToken {
  std::shared_ptr<Transaction> txn;
  bool owns = false;
  std::shared_ptr<Transaction> previous;
  std::string span_id = util::random_hex(8);
  std::string op;
  std::string description;
  nlohmann::json data;
  Timestamp start = std::chrono::system_clock::now();

  ~SpanToken() {
    // This branch runs before txn->mu is taken, because finish_transaction locks it. The previous
    // transaction comes back only if this one is still current on the destroying thread.
    if (owns) {
      finish_transaction(txn);
      if (t_current == txn) t_current = previous;
      return;
    }
    std::lock_guard lk(txn->mu);
    if (txn->finished || !txn->sampled) return;
    // The parent is the transaction itself, even for nested spans: if B is entered within A, both
    // are recorded as its direct children.
    nlohmann::json span = {{"span_id", span_id},
                           {"parent_span_id", txn->span_id},
                           {"trace_id", txn->trace_id},
                           {"op", op},
                           {"description", description},
                           {"start_timestamp", std::chrono::duration<double>(start.time_since_epoch()).count()},
                           {"timestamp", std::chrono::duration<double>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count()},
                           {"status", "ok"}};
    if (!data.empty()) span["data"] = data;
    txn->spans.push_back(std::move(span));
  }
};

}  // namespace

std::shared_ptr<Transaction> start_transaction(std::string_view name, std::string_view op, Sampling sampling) {
  auto client = bound_client();
  // Sampling::Always skips the rate but still needs an enabled client. The returned transaction is
  // non-null either way.
  bool sampled = client && client->enabled() &&
                 (sampling == Sampling::Always || sample(client->options().traces_sample_rate));
  return std::make_shared<Transaction>(std::string(name), std::string(op), sampled);
}

// A null or already finished transaction is ignored, so an explicit finish followed by a
// destructor sends one event. Spans are taken under the lock, and the event is captured after its
// release.
void finish_transaction(const std::shared_ptr<Transaction>& txn) {
  if (!txn) return;
  Event e;
  {
    std::lock_guard lk(txn->mu);
    if (txn->finished) return;
    txn->finished = true;
    if (!txn->sampled) return;
    e.spans = std::move(txn->spans);
  }
  e.type = "transaction";
  e.level = Level::Info;
  e.transaction = txn->name;
  e.start_timestamp = txn->start;
  e.timestamp = std::chrono::system_clock::now();
  e.contexts["trace"] = {{"trace_id", txn->trace_id}, {"span_id", txn->span_id}, {"op", txn->op}, {"status", "ok"}};
  capture_event(std::move(e));
}

std::shared_ptr<Transaction> current_transaction() { return t_current; }

std::shared_ptr<Transaction> set_current_transaction(std::shared_ptr<Transaction> txn) {
  auto previous = std::move(t_current);
  t_current = std::move(txn);
  return previous;
}

// The returned handle is the span: dropping its last reference runs ~SpanToken, which takes the
// end time. Null when reporting is disabled.
std::shared_ptr<void> enter_span(std::string_view op, std::string_view description, nlohmann::json data) {
  if (!is_enabled()) return nullptr;
  auto token = std::make_shared<SpanToken>();
  token->op = std::string(op);
  token->description = std::string(description);
  token->data = std::move(data);
  if (t_current) {
    token->txn = t_current;
  } else {
    // With no current transaction this span becomes one, named by its description. It is made
    // current even when unsampled, so that spans inside it attach to it and are dropped with it
    // instead of drawing their own sample.
    token->txn = start_transaction(description, op, Sampling::AtTracesRate);
    token->owns = true;
    token->previous = set_current_transaction(token->txn);
  }
  return token;
}

// ---------------------------------------------------------------------------------------------
// Guard and binding

ClientGuard::~ClientGuard() {
  // Shutdown runs before the hub lock is taken, as it may wait and reporters need that lock. The
  // client is unbound only if it is still the bound one, so a guard outliving a later init()
  // leaves the newer client in place.
  if (!client_) return;
  client_->shutdown(client_->options().shutdown_timeout);
  std::lock_guard lk(hub().mu);
  if (hub().client == client_) hub().client.reset();
}

ClientGuard& ClientGuard::operator=(ClientGuard&& o) noexcept {
  if (this != &o) {
    // Takes over the current client, whose shutdown then runs when old leaves this block, after
    // client_ holds the new one.
    ClientGuard old(std::move(*this));
    client_ = std::move(o.client_);
  }
  return *this;
}

bool ClientGuard::flush(std::chrono::milliseconds timeout) { return !client_ || client_->flush(timeout); }

namespace {

std::terminate_handler g_previous_terminate = nullptr;

std::optional<Stacktrace> current_stack() {
  // backtrace lists the innermost frame first, so a stack deeper than 64 loses its outermost
  // callers. With n = 3 the loop emits addrs[2], addrs[1], addrs[0].
  void* addrs[64];
  int n = backtrace(addrs, 64);
  if (n <= 0) return std::nullopt;
  Stacktrace st;
  for (int i = n - 1; i >= 0; --i) {  // outermost first
    Frame f;
    f.instruction_addr = fmt::format("0x{:x}", reinterpret_cast<std::uintptr_t>(addrs[i]));
    Dl_info info{};
    if (dladdr(addrs[i], &info)) {
      if (info.dli_sname) {
        int status = 0;
        // Fails for names that are not mangled C++, and the raw symbol is used then. The buffer
        // comes from malloc, hence the free.
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        f.function = status == 0 && demangled ? demangled : info.dli_sname;
        std::free(demangled);
      }
      // Only the image's file name: its directory may be the builder's home.
      if (info.dli_fname) f.package = std::filesystem::path(info.dli_fname).filename().string();
    }
    st.frames.push_back(std::move(f));
  }
  return st;
}

void report_unhandled_exception() {
  auto client = bound_client();
  if (!client || !client->enabled()) return;
  Exception ex;
  if (std::exception_ptr eptr = std::current_exception()) {
    ex.type = "unknown exception";
    // Null for an exception that did not come from C++, which then keeps the placeholder type.
    if (const std::type_info* t = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
      ex.type = status == 0 && demangled ? demangled : t->name();
      std::free(demangled);
    }
    try {
      std::rethrow_exception(eptr);
    } catch (const std::exception& e) {
      ex.value = e.what();
    } catch (...) {
      ex.value = "unhandled exception";
    }
  } else {
    ex.type = "std::terminate";
    ex.value = "terminate called without an active exception";
  }
  ex.stacktrace = current_stack();
  Event e;
  e.level = Level::Fatal;
  e.exceptions.push_back(std::move(ex));
  Thread th;
  th.id = std::to_string(gettid());
  th.crashed = true;
  e.threads.push_back(std::move(th));
  capture_event(std::move(e));
  // The process is about to end: deliver now, within a short bound.
  client->flush(std::min(client->options().shutdown_timeout, std::chrono::milliseconds(2'000)));
}

[[noreturn]] void on_terminate() {
  // Only the first entry reports. Another thread terminating, or a failure inside the report, goes
  // straight on to the previous handler.
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    try {
      report_unhandled_exception();
    } catch (...) {
    }
  }
  if (g_previous_terminate) g_previous_terminate();
  // A terminate handler must not return, so this covers a missing or returning previous handler.
  std::abort();
}

}  // namespace

ClientGuard init(ClientOptions options) {
  auto client = std::make_shared<Client>(std::move(options));
  {
    std::lock_guard lk(hub().mu);
    hub().client = client;
    hub().max_breadcrumbs = std::max<std::size_t>(1, client->options().max_breadcrumbs);
    while (hub().breadcrumbs.size() > hub().max_breadcrumbs) hub().breadcrumbs.pop_front();
  }
  static std::once_flag hook_once;
  // Done once, because a second set_terminate would return on_terminate itself, and passing on to
  // the previous handler would then recurse without end.
  std::call_once(hook_once, [] { g_previous_terminate = std::set_terminate(on_terminate); });
  return ClientGuard(client);
}

bool is_enabled() {
  auto c = bound_client();
  return c && c->enabled();
}

// ---------------------------------------------------------------------------------------------
// Scope

void set_user(std::optional<User> user) {
  std::lock_guard lk(hub().mu);
  hub().user = std::move(user);
}

std::optional<User> current_user() {
  std::lock_guard lk(hub().mu);
  return hub().user;
}

// Recorded even with no client bound, so early breadcrumbs can reach events captured after init().
// With a limit of 3 holding a, b and c, adding d drops a.
void add_breadcrumb(Breadcrumb breadcrumb) {
  std::lock_guard lk(hub().mu);
  hub().breadcrumbs.push_back(std::move(breadcrumb));
  while (hub().breadcrumbs.size() > hub().max_breadcrumbs) hub().breadcrumbs.pop_front();
}

std::vector<Breadcrumb> current_breadcrumbs() {
  std::lock_guard lk(hub().mu);
  return {hub().breadcrumbs.begin(), hub().breadcrumbs.end()};
}

void clear_scope() {
  std::lock_guard lk(hub().mu);
  hub().user.reset();
  hub().breadcrumbs.clear();
}

// Copies client and scope under one lock, so an event does not mix two states, then does the slow
// work unlocked. Apart from the e-mail address, values the caller has set are kept and only gaps
// are filled. before_send runs last, on the completed event.
void capture_event(Event event) {
  std::shared_ptr<Client> client;
  std::optional<User> user;
  std::vector<Breadcrumb> crumbs;
  {
    std::lock_guard lk(hub().mu);
    client = hub().client;
    if (!client || !client->enabled()) return;
    user = hub().user;
    if (event.type != "transaction") crumbs.assign(hub().breadcrumbs.begin(), hub().breadcrumbs.end());
  }
  const ClientOptions& o = client->options();
  // Transactions were sampled when they started; a second draw would lower their rate, as 0.5
  // twice leaves 0.25.
  if (event.type != "transaction" && !sample(o.sample_rate)) return;

  if (event.event_id.empty()) event.event_id = util::random_hex(16);
  if (!event.release) event.release = o.release;
  if (!event.environment) event.environment = o.environment;
  if (!event.user) event.user = std::move(user);
  // The builder's e-mail address never leaves the machine, whoever set the user.
  if (event.user) event.user->email.reset();
  if (event.breadcrumbs.empty()) event.breadcrumbs = std::move(crumbs);
  const nlohmann::json device = device_contexts();
  for (auto it = device.begin(); it != device.end(); ++it)
    if (!event.contexts.contains(it.key())) event.contexts[it.key()] = it.value();
  if (!event.contexts.contains("trace") && t_current)
    event.contexts["trace"] = {{"trace_id", t_current->trace_id}, {"span_id", t_current->span_id}, {"op", t_current->op}};
  if (!event.server_name) event.server_name = detail::host_name();
  if (event.debug_images.empty()) event.debug_images = loaded_images();

  if (o.before_send) {
    try {
      event = o.before_send(std::move(event));
    } catch (...) {
      return;  // an event the hook cannot handle is not sent unscrubbed
    }
  }
  client->enqueue(envelope_for(event));
}

}  // namespace quorvel::observability::sentry
