#include "commands/dispatcher.hpp"

#include <limits>

#include "platform/runtime.hpp"

namespace quorvel::commands {

const nlohmann::json* Args::lookup(std::string_view key, Presence presence) {
  if (nested_) {
    auto it = body_->find(key);
    if (it != body_->end()) return &*it;
    if (presence == Presence::Required && !error_) error_ = "missing field `" + std::string(key) + "`";
    return nullptr;
  }
  if (!body_) {
    reject(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                    " but the IPC call used a bytes payload");
    return nullptr;
  }
  if (body_->is_object()) {
    auto it = body_->find(key);
    if (it != body_->end()) return &*it;
  }
  if (presence == Presence::Required) reject(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  return nullptr;
}

void Args::reject(std::string_view key, const std::string& cause) {
  if (error_) return;
  if (nested_) {
    error_ = cause;
    return;
  }
  error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + cause;
}

Result<std::string> ArgKind<std::string>::decode(const nlohmann::json& v) {
  if (!v.is_string()) return fail(util::invalid_type(util::describe_json_value(v), "a string"));
  return v.get<std::string>();
}

Result<bool> ArgKind<bool>::decode(const nlohmann::json& v) {
  if (!v.is_boolean()) return fail(util::invalid_type(util::describe_json_value(v), "a boolean"));
  return v.get<bool>();
}

namespace {

// A JSON integer within [0, max]; anything else is the reader's mismatch text naming `kind`.
template <class T>
Result<T> decode_unsigned(const nlohmann::json& v, const char* kind) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return fail(util::invalid_value(util::describe_json_value(v), kind));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) return fail(util::invalid_value(util::describe_json_value(v), kind));
  return fail(util::invalid_type(util::describe_json_value(v), kind));
}

}  // namespace

Result<std::uint32_t> ArgKind<std::uint32_t>::decode(const nlohmann::json& v) {
  return decode_unsigned<std::uint32_t>(v, "u32");
}

Result<std::uint16_t> ArgKind<std::uint16_t>::decode(const nlohmann::json& v) {
  return decode_unsigned<std::uint16_t>(v, "u16");
}

Result<std::vector<std::uint32_t>> ArgKind<std::vector<std::uint32_t>>::decode(const nlohmann::json& v) {
  if (!v.is_array()) return fail(util::invalid_type(util::describe_json_value(v), "a sequence"));
  std::vector<std::uint32_t> out;
  for (const auto& e : v) {
    auto n = ArgKind<std::uint32_t>::decode(e);
    if (!n) return fail(n.error());
    out.push_back(*n);
  }
  return out;
}

Result<std::vector<std::string>> ArgKind<std::vector<std::string>>::decode(const nlohmann::json& v) {
  if (!v.is_array()) return fail(util::invalid_type(util::describe_json_value(v), "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v) {
    auto s = ArgKind<std::string>::decode(e);
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<std::map<std::string, std::string>> ArgKind<std::map<std::string, std::string>>::decode(
    const nlohmann::json& v) {
  if (!v.is_object()) return fail(util::invalid_type(util::describe_json_value(v), "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto s = ArgKind<std::string>::decode(it.value());
    if (!s) return fail(s.error());
    out.emplace(it.key(), std::move(*s));
  }
  return out;
}

void CommandTable::add(std::string name, Mode mode, Handler handler) {
  entries_.insert_or_assign(std::move(name), CommandEntry{mode, std::move(handler)});
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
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
  return false;
}

}  // namespace quorvel::commands
