/*
 * Finds a call's named arguments and turns each JSON value into a C++ value or a rejection text.
 * `Args::get` calls `lookup`, hands the value found to an `ArgKind` decoder, and passes a decoding
 * failure to `reject`, which adds the context. Decoders know neither key nor command; they only
 * describe the mismatch.
 */
#include "util/args.hpp"

#include <limits>

namespace quorvel::util {

// For a required key, a null return means `error_` is set. `get` relies on that: it tests `error_`
// and then dereferences the pointer without a null check.
const nlohmann::json* Args::lookup(std::string_view key, Presence presence) {
  if (nested_) {
    auto it = body_->find(key);
    if (it != body_->end()) return &*it;
    if (presence == Presence::Required && !error_) error_ = "missing field `" + std::string(key) + "`";
    return nullptr;
  }
  // A call without a JSON body is rejected even for an optional key, unlike a JSON body that
  // merely lacks it.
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
  // The bare cause is kept because the enclosing `Args` wraps it: a record under `task` lacking
  // `id` ends as "invalid args `task` for command `run`: missing field `id`".
  if (nested_) {
    error_ = cause;
    return;
  }
  error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + cause;
}

Result<std::string> ArgKind<std::string>::decode(const nlohmann::json& v) {
  if (!v.is_string()) return fail(invalid_type(describe_json_value(v), "a string"));
  return v.get<std::string>();
}

Result<bool> ArgKind<bool>::decode(const nlohmann::json& v) {
  if (!v.is_boolean()) return fail(invalid_type(describe_json_value(v), "a boolean"));
  return v.get<bool>();
}

namespace {

// A JSON integer within [0, max]; anything else is the reader's mismatch text naming `kind`.
template <class T>
Result<T> decode_unsigned(const nlohmann::json& v, const char* kind) {
  // The parser may hold a non-negative integer as signed or unsigned; both are accepted and read
  // as 64 bits, so the range test comes before narrowing. For u16, 65535 passes and 70000 is an
  // invalid value.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return fail(invalid_value(describe_json_value(v), kind));
    return static_cast<T>(n);
  }
  // Only negative integers get here, a right type with a wrong value; 1.5 or "7" falls through to
  // the type mismatch.
  if (v.is_number_integer()) return fail(invalid_value(describe_json_value(v), kind));
  return fail(invalid_type(describe_json_value(v), kind));
}

}  // namespace

Result<std::uint32_t> ArgKind<std::uint32_t>::decode(const nlohmann::json& v) {
  return decode_unsigned<std::uint32_t>(v, "u32");
}

Result<std::uint64_t> ArgKind<std::uint64_t>::decode(const nlohmann::json& v) {
  return decode_unsigned<std::uint64_t>(v, "u64");
}

Result<std::uint16_t> ArgKind<std::uint16_t>::decode(const nlohmann::json& v) {
  return decode_unsigned<std::uint16_t>(v, "u16");
}

Result<float> ArgKind<float>::decode(const nlohmann::json& v) {
  if (!v.is_number()) return fail(invalid_type(describe_json_value(v), "f32"));
  return static_cast<float>(v.get<double>());
}

Result<std::vector<std::uint32_t>> ArgKind<std::vector<std::uint32_t>>::decode(const nlohmann::json& v) {
  if (!v.is_array()) return fail(invalid_type(describe_json_value(v), "a sequence"));
  std::vector<std::uint32_t> out;
  // The first bad element fails the whole list with its own text, which does not give its
  // position.
  for (const auto& e : v) {
    auto n = ArgKind<std::uint32_t>::decode(e);
    if (!n) return fail(n.error());
    out.push_back(*n);
  }
  return out;
}

Result<std::vector<std::string>> ArgKind<std::vector<std::string>>::decode(const nlohmann::json& v) {
  if (!v.is_array()) return fail(invalid_type(describe_json_value(v), "a sequence"));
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
  if (!v.is_object()) return fail(invalid_type(describe_json_value(v), "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto s = ArgKind<std::string>::decode(it.value());
    if (!s) return fail(s.error());
    out.emplace(it.key(), std::move(*s));
  }
  return out;
}

}  // namespace quorvel::util
