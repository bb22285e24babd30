// Events on their way into the page. Any thread queues them; the main loop hands them to the page
// in order, many in one script, and sends the next script only once the page has run the last: a
// page slower than a flooding terminal never faces a backlog of scripts, which the web process
// would run one after another without drawing in between. The bytes of one session that wait
// together go as few events, each small enough to be handled between two frames; of a flood of
// plain output that piles up meanwhile, only what the page would keep is sent (see flood_cut).

#include <algorithm>

#include "observability/log.hpp"
#include "platform/shell/flood_cut.hpp"
#include "platform/shell/gtk/gtk_app.hpp"
#include "platform/shell/protocol.hpp"

namespace quorvel::platform::shell::gtk {

namespace {

constexpr const char* kTarget = "quorvel::platform::shell";
// Events kept for a page that has not started yet (the oldest go first beyond this).
constexpr std::size_t kMaxHeldEvents = 2000;
// A page that has not started yet keeps this much of each session's latest output.
constexpr std::size_t kMaxHeldOutputBytes = 2 * 1024 * 1024;
// One script carries about this much at most; what is left goes in the next. The page runs a
// script in one go: a smaller one leaves it free to draw and to answer the builder sooner.
constexpr std::size_t kMaxBatchBytes = 256 * 1024;
// One output event carries this many bytes at most.
constexpr std::size_t kMaxOutputEventBytes = 256 * 1024;
// Scripts sent and not yet run by the page.
constexpr int kMaxInFlight = 1;
// What the page keeps of a session's output: its terminal widget holds 10,000 lines of history
// plus the screen (at most a few hundred rows; twice that must follow a cut), its replay buffers
// 2,000,000 bytes. A head of at least 1 MiB is worth cutting.
constexpr FloodKeep kPageKeeps{10'000 + 2 * 500, 2'000'000, 1 << 20};
// A session's waiting output is looked at for a cut once it reaches this much, and again after as
// much more.
constexpr std::size_t kFloodCheckStep = 4 << 20;

struct Delivery {
  std::weak_ptr<GtkApp> app;
  std::uint64_t generation;
};

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    observability::log::debug(kTarget, "Event script failed", {{"error", error->message}});
    g_error_free(error);
  }
  observability::log::trace(kTarget, "Events run");
  if (auto app = delivery->app.lock()) app->delivered(delivery->generation);
}

// Keeps the newest `limit` bytes, starting after a line feed where one is near, so a held terminal
// does not begin inside a character or an escape sequence.
void keep_tail(std::string& bytes, std::size_t limit) {
  if (bytes.size() <= limit) return;
  std::size_t from = bytes.size() - limit;
  std::size_t line = bytes.find('\n', from);
  if (line != std::string::npos && line + 1 < bytes.size() && line - from < 4096) from = line + 1;
  bytes.erase(0, from);
}

}  // namespace

std::string GtkApp::QueuedEvent::script() const {
  return output ? protocol::output_script(event, session_id, text) : text;
}

std::size_t GtkApp::QueuedEvent::size() const { return output ? text.size() * 11 / 10 : text.size(); }

bool GtkApp::QueuedEvent::takes(const QueuedEvent& more) const {
  return output && more.output && event == more.event && session_id == more.session_id &&
         text.size() + more.text.size() <= kMaxOutputEventBytes;
}

void GtkApp::cut_waiting_flood() {
  // The output of the session last queued, waiting as the last events of the queue.
  const QueuedEvent& last = queued_events_.back();
  std::size_t first = queued_events_.size(), waiting = 0;
  while (first > 0) {
    const QueuedEvent& e = queued_events_[first - 1];
    if (!e.output || e.event != last.event || e.session_id != last.session_id) break;
    waiting += e.text.size();
    --first;
  }
  if (waiting < kFloodCheckStep) {
    flood_next_check_.erase(last.session_id);
    return;
  }
  std::size_t& next_check = flood_next_check_[last.session_id];
  if (waiting < std::max(next_check, kFloodCheckStep)) return;
  std::string joined;
  joined.reserve(waiting);
  for (std::size_t i = first; i < queued_events_.size(); ++i) joined += queued_events_[i].text;
  auto cut = cut_flood(joined, kPageKeeps);
  if (!cut) {
    next_check = waiting + kFloodCheckStep;
    return;
  }
  observability::log::debug(kTarget, "Flood of output cut before sending",
                            {{"session_id", last.session_id}, {"from", static_cast<long>(waiting)},
                             {"to", static_cast<long>(cut->size())}});
  QueuedEvent model = last;
  queued_events_.erase(queued_events_.begin() + static_cast<std::ptrdiff_t>(first), queued_events_.end());
  for (std::size_t at = 0; at < cut->size(); at += kMaxOutputEventBytes) {
    model.text = cut->substr(at, kMaxOutputEventBytes);
    queued_events_.push_back(model);
  }
  next_check = cut->size() + kFloodCheckStep;
}

void GtkApp::enqueue(QueuedEvent item) {
  bool post = false;
  {
    std::lock_guard lk(events_mu_);
    const bool output = item.output;
    if (!queued_events_.empty() && queued_events_.back().takes(item))
      queued_events_.back().text += item.text;
    else
      queued_events_.push_back(std::move(item));
    if (output) cut_waiting_flood();
    post = !delivery_posted_;
    delivery_posted_ = true;
  }
  // On the main thread the page gets it as soon as it has taken what was queued before it (running
  // it at once would overtake those). From another thread, one turn of the main loop delivers all
  // that is queued by then.
  if (on_main_thread())
    deliver_queued_events();
  else if (post)
    post_to_main([self = shared_from_this()] { self->deliver_queued_events(); });
}

Status GtkApp::emit(std::string_view event, const nlohmann::json& payload) {
  enqueue(QueuedEvent{false, std::string(event), {}, protocol::emit_script(event, payload)});
  return ok();
}

Status GtkApp::emit_output(std::string_view event, std::string_view session_id, std::string_view bytes) {
  if (bytes.empty()) return ok();
  enqueue(QueuedEvent{true, std::string(event), std::string(session_id), std::string(bytes)});
  return ok();
}

void GtkApp::hold(std::vector<QueuedEvent> items) {
  for (auto& item : items) {
    if (item.output && !held_events_.empty() && held_events_.back().output &&
        held_events_.back().event == item.event && held_events_.back().session_id == item.session_id) {
      // What a page that has not started keeps of one session's output (split again when sent).
      held_events_.back().text += item.text;
      keep_tail(held_events_.back().text, kMaxHeldOutputBytes);
      continue;
    }
    if (item.output) keep_tail(item.text, kMaxHeldOutputBytes);
    if (held_events_.size() >= kMaxHeldEvents) held_events_.erase(held_events_.begin());
    held_events_.push_back(std::move(item));
  }
}

void GtkApp::deliver_queued_events() {
  if (!view_) return;
  std::vector<QueuedEvent> batch;
  bool started = false;
  {
    std::lock_guard lk(events_mu_);
    started = page_started_;
    if (!started) {
      batch.swap(queued_events_);
      delivery_posted_ = false;
    } else if (deliveries_in_flight_ >= kMaxInFlight) {
      delivery_posted_ = true;  // a delivery in flight sends the rest when the page has run it
      return;
    } else {
      // Up to about kMaxBatchBytes; the rest waits for the page to take this.
      std::size_t bytes = 0, n = 0;
      while (n < queued_events_.size() && (n == 0 || bytes + queued_events_[n].size() <= kMaxBatchBytes))
        bytes += queued_events_[n++].size();
      batch.assign(std::make_move_iterator(queued_events_.begin()), std::make_move_iterator(queued_events_.begin() + n));
      queued_events_.erase(queued_events_.begin(), queued_events_.begin() + n);
      delivery_posted_ = !queued_events_.empty();
      if (!batch.empty()) ++deliveries_in_flight_;
    }
  }
  if (!started) {
    hold(std::move(batch));
    return;
  }
  send(batch);
}

void GtkApp::send(const std::vector<QueuedEvent>& batch) {
  if (batch.empty()) return;
  // Each event's handlers are isolated by the page's registry, so one script carries many.
  std::string script;
  for (const auto& item : batch) {
    script += item.script();
    script += '\n';
  }
  observability::log::trace(kTarget, "Events sent", {{"events", static_cast<long>(batch.size())}, {"bytes", static_cast<long>(script.size())}});
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_delivered, new Delivery{weak_from_this(), delivery_generation_});
}

void GtkApp::delivered(std::uint64_t generation) {
  {
    std::lock_guard lk(events_mu_);
    if (generation != delivery_generation_) return;  // from a page that has gone since
    --deliveries_in_flight_;
    if (queued_events_.empty()) {
      delivery_posted_ = false;
      return;
    }
  }
  deliver_queued_events();
}

void GtkApp::page_started() {
  if (page_started_) return;
  {
    std::lock_guard lk(events_mu_);
    page_started_ = true;
  }
  observability::log::debug(kTarget, "Page started", {{"held_events", static_cast<long>(held_events_.size())}});
  std::vector<QueuedEvent> held;
  for (auto& item : held_events_) {
    if (!item.output) {
      held.push_back(std::move(item));
      continue;
    }
    for (std::size_t at = 0; at < item.text.size(); at += kMaxOutputEventBytes)
      held.push_back(QueuedEvent{true, item.event, item.session_id, item.text.substr(at, kMaxOutputEventBytes)});
  }
  held_events_.clear();
  {
    // What was held goes first, then anything queued meanwhile, in order.
    std::lock_guard lk(events_mu_);
    held.insert(held.end(), std::make_move_iterator(queued_events_.begin()),
                std::make_move_iterator(queued_events_.end()));
    queued_events_ = std::move(held);
    deliveries_in_flight_ = 0;
  }
  deliver_queued_events();
}

void GtkApp::page_reset() {
  std::lock_guard lk(events_mu_);
  page_started_ = false;
  deliveries_in_flight_ = 0;
  ++delivery_generation_;
}

}  // namespace quorvel::platform::shell::gtk
