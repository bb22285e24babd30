#pragma once

// What a tool handler receives and how it answers.
//
// A handler is one of two kinds, chosen in the routing table (routes.cpp):
//
//   // Ordinary tools: run on the blocking pool and return their outcome.
//   protocol::ToolOutcome handle_report_progress(ToolCall& call);
//
//   // Tools that wait for the builder: start the request, then hand the wait to `await_reply`
//   // (wait.hpp), which frees the thread; or answer at once through `reply` (argument errors).
//   void handle_request_approval(ToolCall& call, ToolReply reply);
//
// Before a handler runs, the dispatcher has raised the in-flight write count (state-writing
// tools) and holds the per-task lock named by the string argument "task_id" (the tools marked so
// in the routing table); both are given back after the handler has answered, or before a wait.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "mcp/protocol/types.hpp"
#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"

namespace quorvel::mcp::tools {

using protocol::McpContent;
using protocol::ToolOutcome;

// Fires when nobody is left to read a call's answer: the POST that carries it was dropped, or
// the calling session's event stream closed. A call that is waiting (for the task lock, for the
// builder) ends then; a handler already running finishes and its answer is dropped.
class CallCancel {
 public:
  bool cancelled() const;
  // Idempotent; the callbacks run once, on the cancelling thread.
  void cancel();
  // Runs `fn` on cancellation (at once, on this thread, when already cancelled). Returns an id
  // for `forget`.
  std::uint64_t on_cancel(std::function<void()> fn);
  void forget(std::uint64_t id);

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
};

// The dispatcher's hold on one call: the in-flight write guard and the task lock.
class CallHold {
 public:
  virtual ~CallHold() = default;
  // Gives back the task lock (if held) and then the write guard (if held). Idempotent. Must run
  // on the thread that started the handler, since the task lock belongs to that thread.
  virtual void release() = 0;
};

class ToolCall {
 public:
  ToolCall(std::shared_ptr<platform::shell::AppHandle> app, const nlohmann::json& args, bool agent_session,
           std::optional<std::string> locked_task, std::shared_ptr<CallCancel> cancel, CallHold& hold)
      : app_(std::move(app)),
        args_(args),
        agent_session_(agent_session),
        locked_task_(std::move(locked_task)),
        cancel_(std::move(cancel)),
        hold_(hold) {}

  // The application: its state, and `emit_to_frontend(call.app(), ...)` for page events.
  const std::shared_ptr<platform::shell::AppHandle>& app() const { return app_; }
  state::AppState& state() const;
  // The call's "arguments" exactly as sent (any JSON type; read it with str_arg / int_arg).
  const nlohmann::json& args() const { return args_; }
  // The calling session connected with role "agent". The dispatcher never refuses a tool for
  // the role; it is here for tools whose answer depends on who asks.
  bool agent_session() const { return agent_session_; }
  // The task whose lock the dispatcher holds for this call, if any.
  const std::optional<std::string>& locked_task() const { return locked_task_; }
  bool cancelled() const { return cancel_->cancelled(); }
  const std::shared_ptr<CallCancel>& cancel_signal() const { return cancel_; }
  // Gives back the task lock and the in-flight write count early: a call that waits for the
  // builder holds neither (`await_reply` does this). Call it on the handler's own thread.
  void release_hold() { hold_.release(); }

 private:
  std::shared_ptr<platform::shell::AppHandle> app_;
  const nlohmann::json& args_;
  bool agent_session_;
  std::optional<std::string> locked_task_;
  std::shared_ptr<CallCancel> cancel_;
  CallHold& hold_;
};

// The one answer of a waiting handler. Calling it twice does nothing the second time; dropping
// it unanswered answers "Tool call ended without an answer".
class ToolReply {
 public:
  explicit ToolReply(std::function<void(ToolOutcome)> done) : done_(std::move(done)) {}
  ToolReply(ToolReply&& o) noexcept : done_(std::exchange(o.done_, nullptr)) {}
  ToolReply& operator=(ToolReply&& o) noexcept {
    if (this != &o) {
      finish_unanswered();
      done_ = std::exchange(o.done_, nullptr);
    }
    return *this;
  }
  ToolReply(const ToolReply&) = delete;
  ToolReply& operator=(const ToolReply&) = delete;
  ~ToolReply() { finish_unanswered(); }

  void operator()(ToolOutcome outcome) {
    if (auto done = std::exchange(done_, nullptr)) done(std::move(outcome));
  }

 private:
  void finish_unanswered() {
    if (done_) (*this)(std::unexpected(std::string("Tool call ended without an answer")));
  }
  std::function<void(ToolOutcome)> done_;
};

using BlockingHandler = ToolOutcome (*)(ToolCall& call);
using WaitingHandler = void (*)(ToolCall& call, ToolReply reply);

// A routing-table entry's handler: one of the two kinds, or none yet ("Tool not implemented").
struct Handler {
  BlockingHandler blocking = nullptr;
  WaitingHandler waiting = nullptr;
  constexpr bool present() const { return blocking || waiting; }
};

constexpr Handler blocking(BlockingHandler h) { return Handler{h, nullptr}; }
constexpr Handler waiting(WaitingHandler h) { return Handler{nullptr, h}; }
inline constexpr Handler not_yet{};

}  // namespace quorvel::mcp::tools
