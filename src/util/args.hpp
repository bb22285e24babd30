#pragma once

// Strict decoding of a call's named arguments: a JSON object of camelCase keys read into values and
// records in declaration order, stopping at the first failure with the exact rejection texts that
// callers rely on. The page's commands and the window shell's own commands decode with it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json_describe.hpp"
#include "util/result.hpp"

namespace quorvel::util {

// A JSON value passed on whole (the "JSON value" argument kind; null accepted).
struct JsonValue {
  nlohmann::json value;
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
  if (!value.is_object()) return fail(invalid_type(describe_json_value(value), "a map"));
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
struct ArgKind<std::uint64_t> {
  static Result<std::uint64_t> decode(const nlohmann::json& v);
};
template <>
struct ArgKind<std::uint16_t> {
  static Result<std::uint16_t> decode(const nlohmann::json& v);
};
// Any JSON number, converted to the nearest 32-bit float.
template <>
struct ArgKind<float> {
  static Result<float> decode(const nlohmann::json& v);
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

}  // namespace quorvel::util
