#pragma once

// The page reaches the backend only through named commands: a name and a JSON object of
// camelCase arguments in, a JSON result or an error string out. The dispatcher matches the name,
// decodes each argument under its key (stopping at the first failure, with the exact rejection
// texts the page relies on), runs the command where its mode says and answers exactly once.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/shell/app_handle_fwd.hpp"
#include "state/app_state_fwd.hpp"
#include "util/args.hpp"
#include "util/result.hpp"

namespace quorvel::commands {

// Argument decoding is the strict reader in util/args.hpp; adaptors name its parts unqualified.
using util::ArgField;
using util::ArgRecord;
using util::Args;
using util::JsonValue;
using util::from_json_arg;

// Answers keep the key order their records declare.
using Json = nlohmann::ordered_json;
using Answer = std::expected<Json, std::string>;

struct Context {
  std::shared_ptr<platform::shell::AppHandle> app;
  state::AppState& state;
};

enum class Mode {
  Sync,      // on the calling (main) thread
  Async,     // a detached task on the asynchronous runtime
  Blocking,  // a task whose body runs on the blocking pool; an escaped exception answers
             // "Background task panicked: {}"
};

using Handler = std::function<Answer(Args&, Context&)>;

struct CommandEntry {
  Mode mode;
  Handler handler;
};

class CommandTable {
 public:
  void add(std::string name, Mode mode, Handler handler);
  const CommandEntry* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CommandEntry, Hash, std::equal_to<>> entries_;
};

// One row of a module's command list: the name the page calls and its handler, run on the calling
// thread unless the row names another mode.
struct CommandRow {
  std::string_view name;
  Answer (*handler)(Args&, Context&);
  Mode mode = Mode::Sync;
};

// Adds every row of a module's list.
void add_rows(CommandTable& table, std::span<const CommandRow> rows);

using Responder = std::function<void(Answer)>;

// Handles one call. Returns false when the name is not in the table (nothing is answered; the
// shell rejects with `not_found_text`). Otherwise `respond` is called exactly once, possibly
// later from another thread.
bool dispatch(const CommandTable& table, std::string_view name, const nlohmann::json* body, Context context,
              Responder respond);

std::string not_found_text(std::string_view name);

// Encoding helpers for the common answers.
inline Answer answer_null() { return Json(nullptr); }
template <class T>
Answer answer_status(const std::expected<void, T>& s) {
  if (!s) return std::unexpected(s.error());
  return Json(nullptr);
}
// A record's JSON form: its member `to_json()`, or the `to_json` overload of its namespace.
template <class T>
Json json_form(const T& value) {
  if constexpr (requires { value.to_json(); })
    return Json(value.to_json());
  else
    return Json(to_json(value));
}
// A record answered in its JSON form.
template <class T>
Answer answer_json(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return json_form(*r);
}
// A list of records answered as a JSON array of their forms.
template <class T>
Answer answer_json(const Result<std::vector<T>>& r) {
  if (!r) return std::unexpected(r.error());
  Json out = Json::array();
  for (const T& item : *r) out.push_back(json_form(item));
  return out;
}

// The table of every command the program has, built once.
const CommandTable& command_table();

}  // namespace quorvel::commands
