#pragma once

// How a tool waits for the builder's answer. The pattern, in this order:
//
//   void handle_request_approval(ToolCall& call, ToolReply reply) {
//     auto action = str_arg(call.args(), "action");
//     if (!action) return reply(std::unexpected(action.error()));
//     std::string id = util::new_ulid_lower();
//     // 1. Register the pending reply first, so an answer can never arrive before its slot.
//     auto slot = call.state().register_approval(id);
//     if (!slot) return reply(std::unexpected(slot.error()));
//     // 2. Then ask the page.
//     emit_to_frontend(call.app(), "mcp:approval-request", payload);
//     // 3. Wait without a thread; `finish` turns the answer into the outcome.
//     await_reply<state::ApprovalResponse>(call, std::move(*slot), std::nullopt,
//         [app = call.app(), id, action = std::string(*action)](auto answer) -> ToolOutcome {
//           if (!answer) {
//             app->state().cancel_approval(id);  // the slot goes when the wait ends unanswered
//             return std::unexpected(std::string("Approval request was cancelled"));
//           }
//           return text_content("Approved: " + action);
//         },
//         std::move(reply));
//   }
//
// While it waits the call holds neither the task lock nor the in-flight write count, and no
// thread. The wait ends with the answer, with the sender gone (Closed), after `limit`
// (TimedOut), or when the calling session closes (SessionClosed: nobody reads the outcome any
// more, so `finish` only cleans up). `finish` runs on the blocking pool.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "mcp/tools/call.hpp"
#include "platform/runtime.hpp"

namespace quorvel::mcp::tools {

enum class WaitEnd { Closed, TimedOut, SessionClosed };

template <class T>
using ReplyFinish = std::function<ToolOutcome(std::expected<T, WaitEnd>)>;

template <class T>
void await_reply(ToolCall& call, platform::OneShotReceiver<T> receiver,
                 std::optional<std::chrono::milliseconds> limit, ReplyFinish<T> finish, ToolReply reply) {
  call.release_hold();

  struct Wait {
    std::mutex mu;
    bool done = false;
    std::optional<platform::OneShotReceiver<T>> receiver;
    ReplyFinish<T> finish;
    std::optional<ToolReply> reply;
    std::shared_ptr<CallCancel> cancel;
    std::uint64_t subscription = 0;
  };
  auto wait = std::make_shared<Wait>();
  wait->receiver.emplace(std::move(receiver));
  wait->finish = std::move(finish);
  wait->reply.emplace(std::move(reply));
  wait->cancel = call.cancel_signal();

  // Ends the wait once, whichever comes first; `end` is none when the channel is ready.
  auto complete = [weak = std::weak_ptr<Wait>(wait)](std::optional<WaitEnd> end) {
    auto w = weak.lock();
    if (!w) return;
    std::optional<std::expected<T, WaitEnd>> got;
    std::optional<platform::OneShotReceiver<T>> gone;
    std::uint64_t subscription = 0;
    {
      std::lock_guard lk(w->mu);
      if (w->done) return;
      if (!end) {
        auto taken = w->receiver->try_take();
        if (!taken && taken.error() == platform::RecvError::TimedOut) return;  // not ready after all
        if (taken) got.emplace(std::move(*taken));
        else got.emplace(std::unexpected(WaitEnd::Closed));
      } else {
        got.emplace(std::unexpected(*end));
      }
      w->done = true;
      gone = std::move(w->receiver);  // drops the channel's callback, which holds this wait
      w->receiver.reset();
      subscription = w->subscription;
    }
    gone.reset();
    if (subscription) w->cancel->forget(subscription);
    platform::Runtime::global().post_blocking([w, got = std::move(*got)]() mutable {
      ToolOutcome outcome = w->finish(std::move(got));
      (*w->reply)(std::move(outcome));
      w->reply.reset();
    });
  };

  // The channel's callback and the timer keep the wait alive; the session's cancellation only
  // reaches it while something else does.
  wait->receiver->on_ready([wait, complete] { complete(std::nullopt); });
  if (limit) platform::Runtime::global().run_after(*limit, [wait, complete] { complete(WaitEnd::TimedOut); });
  auto id = wait->cancel->on_cancel([wait, complete] { complete(WaitEnd::SessionClosed); });
  bool ended = false;
  {
    std::lock_guard lk(wait->mu);
    wait->subscription = id;
    ended = wait->done;
  }
  // Ended before the subscription was recorded: nobody else will drop it.
  if (ended && id) wait->cancel->forget(id);
}

}  // namespace quorvel::mcp::tools
