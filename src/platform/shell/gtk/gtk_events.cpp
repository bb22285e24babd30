// Events on their way into the page. Any thread queues them; the main loop hands them to the page
// in order, many in one script, and sends the next script only once the page has run the last: a
// page slower than a flooding terminal never faces a backlog of scripts, which the web process
// would run one after another without drawing in between. What waits meanwhile is merged and, for
// a flood of plain output, cut in the queue (see event_queue).

#include <algorithm>

#include "observability/log.hpp"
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
constexpr std::size_t kMaxBatchBytes = 128 * 1024;
// Scripts sent and not yet run by the page. Two keep the next at hand, but then less output waits
// here to be cut and the page takes in about twice as much of a flood: measured on a busy machine
// beside the page's own pacing of its terminal widgets, one gave more frames a second, shorter
// stalls and the last line sooner.
constexpr int kMaxInFlight = 1;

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

void GtkApp::enqueue(QueuedEvent item) {
  bool post = false;
  {
    std::lock_guard lk(events_mu_);
    queued_events_.push(std::move(item));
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
  for (;;) {
    std::vector<QueuedEvent> batch;
    bool started = false;
    {
      std::lock_guard lk(events_mu_);
      started = page_started_;
      if (!started) {
        batch = queued_events_.take_all();
        delivery_posted_ = false;
      } else if (deliveries_in_flight_ >= kMaxInFlight) {
        delivery_posted_ = true;  // a delivery in flight sends the rest when the page has run it
        return;
      } else {
        // Up to about kMaxBatchBytes; the rest goes in the next script.
        batch = queued_events_.take_batch(kMaxBatchBytes);
        delivery_posted_ = !queued_events_.empty();
        if (!batch.empty()) ++deliveries_in_flight_;
      }
    }
    if (!started) {
      hold(std::move(batch));
      return;
    }
    if (batch.empty()) return;
    send(batch);
  }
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
  {
    // What was held goes first, then anything queued meanwhile, in order.
    std::lock_guard lk(events_mu_);
    std::vector<QueuedEvent> held;
    for (auto& item : held_events_)
      for (auto& part : queued_events_.split_output(std::move(item))) held.push_back(std::move(part));
    held_events_.clear();
    queued_events_.put_first(std::move(held));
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
