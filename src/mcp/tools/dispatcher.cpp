#include "mcp/tools/dispatcher.hpp"

#include <future>
#include <thread>

#include "mcp/tools/task_gate.hpp"
#include "observability/log.hpp"
#include "platform/runtime.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "sync/in_flight.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_helpers.hpp"

namespace quorvel::mcp::tools {

namespace {

constexpr const char* kAbandoned = "Tool call abandoned: its session closed";

std::string not_implemented(const std::string& name) { return "Tool not implemented: " + name; }

// Everything one call holds, shared by the jobs and callbacks that carry it along.
class CallState final : public CallHold {
 public:
  std::shared_ptr<platform::shell::AppHandle> app;
  std::string name;
  nlohmann::json args;
  CallOptions options;
  const ToolRoute* route = nullptr;
  std::unique_ptr<sync::in_flight::StateWriteGuard> guard;
  std::shared_ptr<state::TaskLock> task_lock;  // the task's lock, also the key of its line
  std::optional<std::string> locked_task;

  explicit CallState(CallDone d) : done_(std::move(d)) {}

  void take_turn() {
    std::lock_guard lk(mu_);
    has_turn_ = true;
  }

  void take_task_lock() {
    std::unique_lock held(*task_lock);
    std::lock_guard lk(mu_);
    held_ = std::move(held);
    owner_ = std::this_thread::get_id();
  }

  void release() override {
    std::unique_lock<state::TaskLock> held;
    bool turn = false;
    std::unique_ptr<sync::in_flight::StateWriteGuard> count;
    {
      std::lock_guard lk(mu_);
      if (held_.owns_lock() && owner_ != std::this_thread::get_id()) {
        // A lock taken on one thread cannot be given back from another; the dispatcher releases
        // on the handler's thread, so this only guards against misuse.
        observability::log::error("quorvel::mcp", "Task lock released from a foreign thread", {{"tool", name}});
      }
      held = std::move(held_);
      turn = std::exchange(has_turn_, false);
      count = std::move(guard);
    }
    // The lock first, then the turn (the next call in line may now take the lock), then the count.
    if (held.owns_lock()) held.unlock();
    if (turn) TaskGates::global().release(task_lock.get());
    count.reset();
  }

  void finish(ToolOutcome outcome) {
    release();
    CallDone done;
    {
      std::lock_guard lk(mu_);
      done = std::exchange(done_, nullptr);
    }
    if (done) done(std::move(outcome));
  }

 private:
  std::mutex mu_;
  CallDone done_;
  bool has_turn_ = false;
  std::unique_lock<state::TaskLock> held_;
  std::thread::id owner_;
};

// A task that cannot be read is left to the handler, which reports it in its own words.
Status refuse_closed(state::AppState& state, const std::string& task_id, const std::string& tool) {
  auto dir = tasks::existing_task_dir(task_id, state);
  if (!dir) return ok();
  auto record = tasks::read_state_json(*dir);
  if (!record) return ok();
  return tasks::refuse_closed_task(task_id, *record, "use " + tool);
}

// Only a task that exists is locked. The lock table keeps an entry for every id it was ever
// asked for, and the project a lock file, while an agent may send any text as "task_id" (each a
// request body long): locking whatever it names would let its calls fill memory and the disk. A
// call naming no task runs unlocked and its handler refuses the id in its own words.
bool names_existing_task(state::AppState& state, const std::string& task_id) {
  return tasks::existing_task_dir(task_id, state).has_value();
}

// On a thread of the blocking pool, with the call's turn on its task (if any).
void run_handler(const std::shared_ptr<CallState>& c) {
  if (c->task_lock) c->take_task_lock();
  if (c->options.cancel->cancelled()) {
    c->finish(fail(kAbandoned));
    return;
  }
  if (c->route->open == OpenTask::Only && c->locked_task) {
    if (Status open = refuse_closed(c->app->state(), *c->locked_task, c->name); !open) {
      c->finish(fail(open.error()));
      return;
    }
  }
  ToolCall call(c->app, c->args, c->options.agent_session, c->locked_task, c->options.cancel, *c);
  try {
    if (c->route->handler.blocking) {
      ToolOutcome outcome = c->route->handler.blocking(call);
      c->finish(std::move(outcome));
      return;
    }
    c->route->handler.waiting(call, ToolReply([c](ToolOutcome outcome) { c->finish(std::move(outcome)); }));
    // Whatever the handler now waits for, it waits holding neither the task nor the count.
    c->release();
  } catch (...) {
    c->finish(fail("Background task panicked: " + platform::describe_exception(std::current_exception())));
  }
}

void run_on_pool(std::shared_ptr<CallState> c) {
  platform::Runtime::global().post_blocking([c = std::move(c)] { run_handler(c); });
}

}  // namespace

void dispatch_route(const ToolRoute* route, std::shared_ptr<platform::shell::AppHandle> app, std::string name,
                    nlohmann::json args, CallOptions options, CallDone done) {
  if (!route || !route->handler.present()) {
    done(fail(not_implemented(name)));
    return;
  }
  if (!options.cancel) options.cancel = std::make_shared<CallCancel>();
  auto c = std::make_shared<CallState>(std::move(done));
  c->app = std::move(app);
  c->name = std::move(name);
  c->args = std::move(args);
  c->options = std::move(options);
  c->route = route;
  state::AppState& st = c->app->state();

  // The count goes up at once, before any waiting.
  if (route->counted == Counted::Yes)
    c->guard = std::make_unique<sync::in_flight::StateWriteGuard>(st.state_writes_in_flight);

  // A "task_id" that is not a string, or names no task, takes no lock: the handler reports the
  // argument itself.
  if (route->locked == TaskLocked::Yes && c->args.is_object()) {
    auto id = c->args.find("task_id");
    if (id != c->args.end() && id->is_string() && names_existing_task(st, id->get_ref<const std::string&>())) {
      c->locked_task = id->get<std::string>();
      c->task_lock = st.task_lock(*c->locked_task);
      auto key = c->task_lock.get();
      auto cancel = c->options.cancel;
      TaskGates::global().acquire(key, cancel, [c](bool turn) {
        if (!turn) {
          c->finish(fail(kAbandoned));
          return;
        }
        c->take_turn();
        run_on_pool(c);
      });
      return;
    }
  }
  run_on_pool(std::move(c));
}

void call_tool(std::shared_ptr<platform::shell::AppHandle> app, std::string name, nlohmann::json args,
               CallOptions options, CallDone done) {
  const ToolRoute* route = find_route(name);
  dispatch_route(route, std::move(app), std::move(name), std::move(args), std::move(options), std::move(done));
}

ToolOutcome call_tool_and_wait(std::shared_ptr<platform::shell::AppHandle> app, std::string name,
                               nlohmann::json args, CallOptions options) {
  auto promise = std::make_shared<std::promise<ToolOutcome>>();
  auto future = promise->get_future();
  call_tool(std::move(app), std::move(name), std::move(args), std::move(options),
            [promise](ToolOutcome outcome) { promise->set_value(std::move(outcome)); });
  return future.get();
}

}  // namespace quorvel::mcp::tools
