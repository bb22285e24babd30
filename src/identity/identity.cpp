/*
 * Carries a builder identity between memory, its JSON file and the page. The file form leaves
 * through to_file_json and returns through parse_identity_json, which yields either a complete
 * record or a reason, never a half-filled one. read_cached_identity folds a missing, unreadable or
 * malformed file into "no identity", and get_builder_identity_core answers that with an anonymous
 * record, so the page gets an identity either way. The page form is separate: to_response changes
 * the spelling of the source and the UTC suffix before to_json lays out the keys. Apart from the
 * file itself, nothing is kept between calls.
 */
#include "identity/identity.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "observability/log.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/json_describe.hpp"
#include "util/utf8.hpp"

namespace quorvel::identity {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kLogTarget = "quorvel::identity";

// The keys of the identity record; a second occurrence of one of them makes the file malformed.
constexpr std::array<std::string_view, 7> kKnownKeys = {"source",     "login",       "display_name",   "email",
                                                        "avatar_url", "resolved_at", "posthog_aliased"};

// Exact inverse of source_file_name. The page's hyphenated "git-config" gives none here, so the
// two spellings must not be mixed. A new source needs an entry here as well as in both name
// switches, or a file written with it is rejected on the next read.
std::optional<IdentitySource> source_from_file_name(std::string_view name) {
  if (name == "github") return IdentitySource::Github;
  if (name == "git_config") return IdentitySource::GitConfig;
  if (name == "device_id") return IdentitySource::DeviceId;
  return std::nullopt;
}

Result<std::string> required_string(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_string()) return fail(util::invalid_type(util::describe_json_value(*it), "a string"));
  return it->get<std::string>();
}

// Absent and null both read as none, but a present value of another type is an error: "email": 5
// fails the whole record instead of just dropping the address.
Result<std::optional<std::string>> optional_string(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(util::invalid_type(util::describe_json_value(*it), "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

std::optional<std::string> read_file(const fs::path& path) {
  auto text = util::read_text_file(path);
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

}  // namespace

const char* source_file_name(IdentitySource source) {
  switch (source) {
    case IdentitySource::Github: return "github";
    case IdentitySource::GitConfig: return "git_config";
    case IdentitySource::DeviceId: return "device_id";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can still warn when a new enumerator is left unhandled.
  return "device_id";
}

const char* source_display_name(IdentitySource source) {
  switch (source) {
    case IdentitySource::Github: return "github";
    case IdentitySource::GitConfig: return "git-config";
    case IdentitySource::DeviceId: return "device-id";
  }
  return "device-id";
}

nlohmann::ordered_json to_file_json(const BuilderIdentity& identity) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["source"] = source_file_name(identity.source);
  if (identity.login) j["login"] = *identity.login;
  j["display_name"] = identity.display_name;
  if (identity.email) j["email"] = *identity.email;
  if (identity.avatar_url) j["avatar_url"] = *identity.avatar_url;
  j["resolved_at"] = util::format_auto_fraction(identity.resolved_at, "Z");
  if (identity.posthog_aliased) j["posthog_aliased"] = *identity.posthog_aliased;
  return j;
}

Result<BuilderIdentity> parse_identity_json(std::string_view text) {
  std::optional<std::string> duplicate;
  std::set<std::string> seen;
  // Repeated keys have to be caught during parsing, because the finished object holds one value
  // per key. Depth 1 means the keys of the outermost object; the same name inside a nested object
  // is not counted.
  auto watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      bool known = std::find(kKnownKeys.begin(), kKnownKeys.end(), key) != kKnownKeys.end();
      // For {"login": "a", "login": "b"} the first insert succeeds and the second does not, which
      // records "login". Unknown keys fail the first test and never enter the set, so they may
      // repeat. Only the first repeated key is remembered for the message.
      if (known && !seen.insert(key).second && !duplicate) duplicate = key;
    }
    // Returning false would make the parser discard the element, so the callback only watches and
    // keeps everything.
    return true;
  };
  json doc;
  try {
    doc = json::parse(text, watch_keys);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  // Needed before the lookups: find on an array or a number just reports "not there", and the
  // error would then wrongly speak of a missing field.
  if (!doc.is_object()) return fail(util::invalid_type(util::describe_json_value(doc), "struct BuilderIdentity"));
  if (duplicate) return fail("duplicate field `" + *duplicate + "`");

  BuilderIdentity identity;
  // The order of the checks decides which error is reported when several fields are bad: source,
  // display_name, resolved_at, then the optional ones.
  auto source = required_string(doc, "source");
  if (!source) return fail(source.error());
  auto parsed_source = source_from_file_name(*source);
  if (!parsed_source)
    return fail("unknown variant `" + *source + "`, expected one of `github`, `git_config`, `device_id`");
  identity.source = *parsed_source;

  QV_TRY_ASSIGN(identity.display_name, required_string(doc, "display_name"));

  auto resolved_at = required_string(doc, "resolved_at");
  if (!resolved_at) return fail(resolved_at.error());
  auto when = util::parse_rfc3339(*resolved_at);
  if (!when) return fail("invalid date-time `" + *resolved_at + "`");
  identity.resolved_at = *when;

  // The slots are pointers into identity, so the assignment in the loop lands in the record itself
  // and not in a copy held by the list.
  for (auto [key, slot] : {std::pair{"login", &identity.login}, std::pair{"email", &identity.email},
                           std::pair{"avatar_url", &identity.avatar_url}}) {
    QV_TRY_ASSIGN(*slot, optional_string(doc, key));
  }

  if (auto it = doc.find("posthog_aliased"); it != doc.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail(util::invalid_type(util::describe_json_value(*it), "a boolean"));
    identity.posthog_aliased = it->get<bool>();
  }
  return identity;
}

// Uses camelCase keys and carries no posthog_aliased, so this form cannot be fed back to
// parse_identity_json.
nlohmann::ordered_json BuilderIdentityResponse::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto or_null = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  j["source"] = source;
  j["login"] = or_null(login);
  j["displayName"] = display_name;
  j["email"] = or_null(email);
  j["avatarUrl"] = or_null(avatar_url);
  j["resolvedAt"] = resolved_at;
  return j;
}

// The braces fill the response by member order. Several neighbours share a type, so reordering the
// members in the header would still compile and silently swap values.
BuilderIdentityResponse to_response(const BuilderIdentity& identity) {
  return {source_display_name(identity.source), identity.login,      identity.display_name,
          identity.email,                       identity.avatar_url, util::format_auto_fraction(identity.resolved_at, "+00:00")};
}

nlohmann::ordered_json GitHubIdentityResponse::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["handle"] = handle;
  j["source"] = source;
  return j;
}

std::optional<fs::path> default_identity_path() {
  const char* home = std::getenv("HOME");
  // An empty HOME would put the cache relative to whatever the working directory happens to be.
  if (!home || !*home || !util::is_valid_utf8(home)) return std::nullopt;
  return fs::path(home) / ".quorvel" / "identity.json";
}

std::optional<BuilderIdentity> read_cached_identity(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto identity = parse_identity_json(*text);
  if (!identity) {
    observability::log::warn(kLogTarget, "identity.json malformed, will re-resolve", {{"error", identity.error()}});
    return std::nullopt;
  }
  return std::move(*identity);
}

// The text is complete before the file is touched, so a failed serialisation leaves an existing
// cache as it was.
Status write_identity(const fs::path& path, const BuilderIdentity& identity) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
      return fail("Failed to create " + dir.string() + ": " + util::os_error(ec));
  }
  std::string text;
  try {
    // dump throws on a string that is not valid UTF-8; the catch turns that into an ordinary
    // failure for the caller.
    text = to_file_json(identity).dump(2);
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail(std::string("Failed to serialise identity: ") + e.what());
  }
  fs::path temp = path;
  // Replaces just the last extension: identity.json becomes identity.json.tmp. The options and
  // both error messages take the name from here, so they agree.
  temp.replace_extension("json.tmp");
  util::AtomicWriteOptions options;
  options.temp_name = temp.filename().string();
  options.keep_temp_on_rename_failure = true;
  auto written = util::atomic_write(path, text, options);
  if (!written) {
    const auto& err = written.error();
    if (err.stage == util::AtomicWriteStage::Temp) return fail("Failed to write " + temp.string() + ": " + err.cause);
    return fail("Failed to rename " + temp.string() + " -> " + path.string() + ": " + err.cause);
  }
  return ok();
}

// Login, e-mail and avatar stay empty, and so does posthog_aliased.
BuilderIdentity fallback_device_id() {
  BuilderIdentity identity;
  identity.display_name = "Local builder";
  identity.resolved_at = util::now();
  identity.source = IdentitySource::DeviceId;
  return identity;
}

// Does not look at the age of the cache and starts no process: an outdated identity is still shown
// until the start-up task replaces it.
BuilderIdentityResponse get_builder_identity_core() {
  if (auto path = default_identity_path())
    if (auto cached = read_cached_identity(*path)) return to_response(*cached);
  return to_response(fallback_device_id());
}

}  // namespace quorvel::identity
