/*
 * Keeps the table of named commands and runs one call against it. A call is looked up by name,
 * then its handler runs at once, in a runtime task or on the blocking pool, as the entry's mode
 * says. All three routes go through run_handler, turn an escaped exception into an error answer,
 * and pass the outcome to the responder. Tasks keep a pointer to the table entry, so the table
 * must outlive the calls it started.
 */
#include "commands/dispatcher.hpp"

#include "platform/runtime.hpp"
#include "state/main_thread.hpp"

namespace quorvel::commands {

void CommandTable::add(std::string name, Mode mode, Handler handler) {
  // Adding a name a second time replaces the earlier mode and handler without an error.
  entries_.insert_or_assign(std::move(name), CommandEntry{mode, std::move(handler)});
}

void add_rows(CommandTable& table, std::span<const CommandRow> rows) {
  for (const CommandRow& row : rows) table.add(std::string(row.name), row.mode, row.handler);
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  // The transparent hash and comparison let the string_view be looked up without building a
  // std::string.
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // The map is unordered, so callers must not rely on the order of these names.
  for (auto& [name, _] : entries_) out.push_back(name);
  return out;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

Answer run_handler(const CommandEntry& entry, std::string_view name, const nlohmann::json* body, Context& ctx) {
  Args args(name, body);
  return entry.handler(args, ctx);
}

}  // namespace

bool dispatch(const CommandTable& table, std::string_view name, const nlohmann::json* body, Context context,
              Responder respond) {
  const CommandEntry* entry = table.find(name);
  if (!entry) return false;
  switch (entry->mode) {
    case Mode::Sync: {
      // Lives until this case returns, so it covers the responder as well as the handler.
      state::SynchronousCommandScope on_main_thread;
      Answer answer;
      try {
        answer = run_handler(*entry, name, body, context);
      } catch (...) {
        answer = fail(platform::describe_exception(std::current_exception()));
      }
      respond(std::move(answer));
      return true;
    }
    case Mode::Async:
    case Mode::Blocking: {
      // The task owns copies of everything it needs: the call is answered after dispatch returns.
      std::optional<nlohmann::json> owned_body;
      // A missing body stays an empty optional and reaches the handler as a null pointer again,
      // distinct from a body holding JSON null.
      if (body) owned_body = *body;
      std::string owned_name(name);
      Mode mode = entry->mode;
      platform::Runtime::global().spawn([entry, owned_name, owned_body = std::move(owned_body), context,
                                         respond = std::move(respond), mode]() mutable {
        const nlohmann::json* b = owned_body ? &*owned_body : nullptr;
        if (mode == Mode::Async) {
          Answer answer;
          try {
            answer = run_handler(*entry, owned_name, b, context);
          } catch (...) {
            answer = fail(platform::describe_exception(std::current_exception()));
          }
          respond(std::move(answer));
          return;
        }
        // The body moves to the blocking pool; no runtime worker waits for it.
        platform::Runtime::global().post_blocking(
            [entry, owned_name = std::move(owned_name), owned_body = std::move(owned_body), context,
             respond = std::move(respond)]() mutable {
              // Taken afresh because the body was moved into this closure; the outer pointer b
              // refers to the moved-from optional.
              const nlohmann::json* body_ptr = owned_body ? &*owned_body : nullptr;
              Answer answer;
              try {
                answer = run_handler(*entry, owned_name, body_ptr, context);
              } catch (...) {
                answer = fail("Background task panicked: " + platform::describe_exception(std::current_exception()));
              }
              respond(std::move(answer));
            });
      });
      return true;
    }
  }
  // Each Mode value returns inside the switch; this line only gives the function a result on the
  // remaining path.
  return false;
}

}  // namespace quorvel::commands
