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
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "util/json_describe.hpp"
#include "util/result.hpp"

namespace quorvel::state {
class AppState;
}
namespace quorvel::platform::shell {
class AppHandle;
}

namespace quorvel::commands {

// Answers keep the key order their records declare.
using Json = nlohmann::ordered_json;
using Answer = std::expected<Json, std::string>;

// A JSON value passed on whole (the "JSON value" argument kind; null accepted).
struct JsonValue {
  nlohmann::json value;
};

struct Context {
  std::shared_ptr<platform::shell::AppHandle> app;
  state::AppState& state;
};

// A record of arguments that lists its fields (see ArgField below).
template <class R>
concept ArgRecord = requires { R::arg_fields(); };
template <ArgRecord R>
Result<R> from_json_arg(const nlohmann::json& value);

// Decodes the arguments of one call in declaration order. After the first failure every further
// `get` returns a default value and `error()` keeps the first failure's text.
class Args {
 public:
  // `body` is null when the call carried a raw byte payload instead of JSON.
  Args(std::string_view command, const nlohmann::json* body) : command_(command), body_(body) {}

  template <class T>
  T get(std::string_view key);

  // The whole argument object as one record, field by field in the order of its table (see
  // ArgField below), with the same rejection texts as separate `get` calls.
  template <class R>
  R record();

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }
  std::string_view command() const { return command_; }

 private:
  template <ArgRecord R>
  friend Result<R> from_json_arg(const nlohmann::json& value);
  // A record nested in a value: errors read "missing field `k`" or the value's own mismatch text.
  struct Nested {};
  Args(Nested, const nlohmann::json* body) : nested_(true), body_(body) {}

  enum class Presence { Optional, Required };
  const nlohmann::json* lookup(std::string_view key, Presence presence);
  void reject(std::string_view key, const std::string& cause);

  bool nested_ = false;
  std::string_view command_;
  const nlohmann::json* body_;
  std::optional<std::string> error_;
};

// One member of an argument record: its camelCase key and where its value goes. A record of
// several arguments lists its fields once; that table decodes the page's call (Args::record), the
// record as a nested value (from_json_arg) and can describe the record's input schema:
//
//   struct CancelTaskArgs {
//     std::string id;
//     std::optional<std::string> reason;
//     static constexpr auto arg_fields() {
//       return std::tuple{ArgField{"id", &CancelTaskArgs::id}, ArgField{"reason", &CancelTaskArgs::reason}};
//     }
//   };
template <class R, class M>
struct ArgField {
  std::string_view key;
  M R::*member;
};

template <class R>
R Args::record() {
  R out{};
  std::apply(
      [&](const auto&... field) {
        ((out.*(field.member) = get<std::remove_cvref_t<decltype(out.*(field.member))>>(field.key)), ...);
      },
      R::arg_fields());
  return out;
}

// An argument record from a JSON object; errors "missing field `k`" or the field's mismatch text.
template <ArgRecord R>
Result<R> from_json_arg(const nlohmann::json& value) {
  if (!value.is_object()) return fail(util::invalid_type(util::describe_json_value(value), "a map"));
  Args args(Args::Nested{}, &value);
  R out = args.template record<R>();
  if (!args.ok()) return fail(args.error());
  return out;
}

// Per-kind decoding of a present value: the value, or the JSON reader's mismatch text.
template <class T>
struct ArgKind;

template <>
struct ArgKind<std::string> {
  static Result<std::string> decode(const nlohmann::json& v);
};
template <>
struct ArgKind<bool> {
  static Result<bool> decode(const nlohmann::json& v);
};
template <>
struct ArgKind<std::uint32_t> {
  static Result<std::uint32_t> decode(const nlohmann::json& v);
};
template <>
struct ArgKind<std::uint16_t> {
  static Result<std::uint16_t> decode(const nlohmann::json& v);
};
template <>
struct ArgKind<std::vector<std::uint32_t>> {
  static Result<std::vector<std::uint32_t>> decode(const nlohmann::json& v);
};
template <>
struct ArgKind<std::vector<std::string>> {
  static Result<std::vector<std::string>> decode(const nlohmann::json& v);
};
template <>
struct ArgKind<std::map<std::string, std::string>> {
  static Result<std::map<std::string, std::string>> decode(const nlohmann::json& v);
};
template <>
struct ArgKind<JsonValue> {
  static Result<JsonValue> decode(const nlohmann::json& v) { return JsonValue{v}; }
};
template <>
struct ArgKind<nlohmann::json> {
  static Result<nlohmann::json> decode(const nlohmann::json& v) { return v; }
};

// Records decode themselves: `static Result<T> from_json_arg(const nlohmann::json&)`, or through
// their table of fields.
template <class T>
  requires requires(const nlohmann::json& j) { T::from_json_arg(j); }
struct ArgKind<T> {
  static Result<T> decode(const nlohmann::json& v) { return T::from_json_arg(v); }
};
template <ArgRecord T>
struct ArgKind<T> {
  static Result<T> decode(const nlohmann::json& v) { return from_json_arg<T>(v); }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class T>
T Args::get(std::string_view key) {
  if (error_) return T{};
  if constexpr (IsOptional<T>::value) {
    // Optional kinds: an absent key and null both give none.
    const nlohmann::json* v = lookup(key, Presence::Optional);
    if (error_ || !v || v->is_null()) return T{};
    auto decoded = ArgKind<typename IsOptional<T>::Inner>::decode(*v);
    if (!decoded) {
      reject(key, decoded.error());
      return T{};
    }
    return T{std::move(*decoded)};
  } else {
    const nlohmann::json* v = lookup(key, Presence::Required);
    if (error_) return T{};
    auto decoded = ArgKind<T>::decode(*v);
    if (!decoded) {
      reject(key, decoded.error());
      return T{};
    }
    return std::move(*decoded);
  }
}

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
