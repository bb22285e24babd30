/*
 * Builds crash and error reports and decides what may leave the machine in them. The reporting
 * operations fill an event or breadcrumb and hand it on; `scrub_event`, set as the before-send
 * hook in the client options, cleans the event, and `event_to_json` turns an event into the body
 * to send. The JSON step removes nothing, so scrubbing has to come before it. The endpoint text is
 * parsed here into the parts of the request URL and its authorization header. The scrub rule
 * depends on one piece of shared state, the home directory read from HOME and cached under a
 * mutex.
 */
#include "observability/sentry.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>

#include "build_info.hpp"
#include "util/sha256.hpp"
#include "util/utf8.hpp"

namespace quorvel::observability::sentry {

// ---------------------------------------------------------------------------------------------
// The scrub rule

namespace {

// Guards the two variables below, which change together.
std::mutex g_home_mu;
std::string g_home_marker;  // empty: no home directory to look for
// Tells "not read yet" from "read, and there is no home to look for", since the marker is empty in
// both cases.
bool g_home_read = false;

// Trailing slashes go because callers inspect the character after a match. With HOME=/u/ kept as
// is, the text "/u/x" would show an "x" after the match and be taken for a longer name. A bare "/"
// counts as no home, or a lone slash in a sentence would match.
std::string read_home_marker() {
  const char* home = std::getenv("HOME");
  if (!home) return {};
  std::string h(home);
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (h.empty() || h == "/") return {};
  return h;
}

// Reads HOME on first use and returns a copy, so callers search their text without holding the
// lock while `refresh_home_marker` may replace the value.
std::string home_marker() {
  std::lock_guard lk(g_home_mu);
  if (!g_home_read) {
    g_home_marker = read_home_marker();
    g_home_read = true;
  }
  return g_home_marker;
}

}  // namespace

namespace detail {

// Fixed by the build target, not by the machine it runs on. The text is hashed into
// `hashed_device_id`, so changing one of these strings changes the ids of those builds.
const char* build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string host_name() {
  // The zero fill and the size less one keep a terminating zero in the last byte, even if a long
  // name is cut without one.
  char buf[HOST_NAME_MAX + 1] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return util::lossy_utf8(std::string_view(buf));
}

}  // namespace detail

// The limit counts bytes: 500 pass, 501 do not. The fixed prefixes match anywhere in the text and
// do not depend on HOME.
bool is_pii_shaped(std::string_view text) {
  if (text.size() > kMaxUnscrubbedBytes) return true;
  if (text.find("/Users/") != std::string_view::npos || text.find("/home/") != std::string_view::npos ||
      text.find("C:\\") != std::string_view::npos)
    return true;
  std::string home = home_marker();
  if (home.empty()) return false;
  // The home directory as a whole path component: HOME=/u must not make "/usr" suspect.
  for (auto pos = text.find(home); pos != std::string_view::npos; pos = text.find(home, pos + 1)) {
    auto end = pos + home.size();
    if (end == text.size()) return true;
    unsigned char next = static_cast<unsigned char>(text[end]);
    // A letter, digit, "-", "_" or "." continues the name, so this is another path and the search
    // moves on. With HOME=/u, "/u/x" is suspect and "/usr" is not.
    if (!std::isalnum(next) && next != '-' && next != '_' && next != '.') return true;
  }
  return false;
}

// Overwrites the cached value even when it was already read, and marks it read so that the lazy
// path does not read it again.
void refresh_home_marker() {
  std::lock_guard lk(g_home_mu);
  g_home_marker = read_home_marker();
  g_home_read = true;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
  }
  // Reached only by a value outside the enumeration.
  return "error";
}

// ---------------------------------------------------------------------------------------------
// Endpoint

std::optional<Dsn> parse_dsn(std::string_view text) {
  Dsn dsn;
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  dsn.scheme = std::string(text.substr(0, sep));
  if (dsn.scheme != "http" && dsn.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  // Refuses a query, fragment or whitespace up front, so none of them can end up in the URL or
  // header built from the parts.
  if (rest.find_first_of("?# \t\r\n") != std::string_view::npos) return std::nullopt;

  auto at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view user = rest.substr(0, at);
  if (auto colon = user.find(':'); colon != std::string_view::npos) user = user.substr(0, colon);  // legacy secret
  if (user.size() != 32 ||
      !std::all_of(user.begin(), user.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  dsn.public_key = std::string(user);
  rest = rest.substr(at + 1);

  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // `host` is consumed below until just the port part is left; the full text with its port is
  // taken again from `rest` at the end.
  std::string_view host = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);  // starts with "/"
  if (host.empty() || host.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view hostname = host;
  // A bracketed host has colons of its own, so the port is looked for after the "]".
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostname = host.substr(0, close + 1);
    host.remove_prefix(close + 1);
  } else {
    auto colon = host.find(':');
    hostname = host.substr(0, colon);
    // `substr` throws when its start is past the end, so a missing colon needs its own case.
    host = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    if (hostname.empty() || !std::all_of(hostname.begin(), hostname.end(), [](unsigned char c) {
          return std::isalnum(c) || c == '.' || c == '-' || c == '_';
        }))
      return std::nullopt;
  }
  // After a "]" other text may follow, hence the check that the remainder begins with a colon.
  if (!host.empty()) {  // ":port"
    std::string_view port = host.substr(1);
    if (host.front() != ':' || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
  }
  dsn.host = std::string(rest.substr(0, slash));

  // The path starts with "/", so a slash is always found. "/p/42" gives project "42" and prefix
  // "/p"; "/42" gives project "42" and an empty prefix.
  auto last = path.rfind('/');
  std::string_view project = path.substr(last + 1);
  if (project.empty() || !std::all_of(project.begin(), project.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  dsn.project_id = std::string(project);
  dsn.path = std::string(path.substr(0, last));
  return dsn;
}

// The prefix goes before "/api/": path "/p" and project "42" end the URL in "/p/api/42/envelope/".
std::string Dsn::envelope_url() const {
  return scheme + "://" + host + path + "/api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header() const {
  return fmt::format("Sentry sentry_version=7, sentry_client=quorvel/{}, sentry_key={}", build_info::version,
                     public_key);
}

ClientOptions build_client_options() {
  ClientOptions o;
  // An unset variable and one that does not parse both leave `dsn` empty, which turns sending off.
  if (const char* raw = std::getenv("QUORVEL_CRASH_REPORT_DSN")) o.dsn = parse_dsn(util::trim_ascii(raw));
  o.release = build_info::version;
  o.environment = "production";
  o.sample_rate = 1.0;
  o.traces_sample_rate = 0.1;
  o.before_send = scrub_event;
  return o;
}

// ---------------------------------------------------------------------------------------------
// Event body

namespace {

// Seconds since the epoch with the fraction kept: 1500 ms gives 1.5.
double seconds(Timestamp t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Absent values leave their key out instead of writing null.
nlohmann::json frame_json(const Frame& f) {
  nlohmann::json j = nlohmann::json::object();
  if (f.function) j["function"] = *f.function;
  if (f.package) j["package"] = *f.package;
  if (f.abs_path) j["abs_path"] = *f.abs_path;
  if (f.filename) j["filename"] = *f.filename;
  if (f.lineno) j["lineno"] = *f.lineno;
  if (f.instruction_addr) j["instruction_addr"] = *f.instruction_addr;
  return j;
}

nlohmann::json stack_json(const Stacktrace& s) {
  nlohmann::json frames = nlohmann::json::array();
  for (const auto& f : s.frames) frames.push_back(frame_json(f));
  return {{"frames", frames}};
}

}  // namespace

// A type other than "transaction" is written as an error event. Transactions carry start time and
// spans in place of a level.
nlohmann::json event_to_json(const Event& e) {
  nlohmann::json j = nlohmann::json::object();
  j["event_id"] = e.event_id;
  j["timestamp"] = seconds(e.timestamp);
  j["platform"] = "native";
  if (e.type == "transaction") {
    j["type"] = "transaction";
    if (e.transaction) j["transaction"] = *e.transaction;
    if (e.start_timestamp) j["start_timestamp"] = seconds(*e.start_timestamp);
    j["spans"] = e.spans;
  } else {
    j["level"] = level_name(e.level);
  }
  if (e.message) j["message"] = {{"formatted", *e.message}};
  if (e.logger) j["logger"] = *e.logger;
  if (!e.exceptions.empty()) {
    nlohmann::json values = nlohmann::json::array();
    for (const auto& x : e.exceptions) {
      nlohmann::json v = {{"type", x.type}, {"value", x.value}};
      if (x.stacktrace) v["stacktrace"] = stack_json(*x.stacktrace);
      values.push_back(std::move(v));
    }
    j["exception"] = {{"values", values}};
  }
  if (!e.threads.empty()) {
    nlohmann::json values = nlohmann::json::array();
    for (const auto& t : e.threads) {
      nlohmann::json v = {{"crashed", t.crashed}};
      if (t.id) v["id"] = *t.id;
      if (t.name) v["name"] = *t.name;
      if (t.stacktrace) v["stacktrace"] = stack_json(*t.stacktrace);
      values.push_back(std::move(v));
    }
    j["threads"] = {{"values", values}};
  }
  if (!e.tags.empty()) j["tags"] = e.tags;
  if (!e.extra.empty()) j["extra"] = e.extra;
  if (!e.breadcrumbs.empty()) {
    nlohmann::json values = nlohmann::json::array();
    for (const auto& b : e.breadcrumbs) {
      nlohmann::json v = {{"timestamp", seconds(b.timestamp)},
                          {"category", b.category},
                          {"message", b.message},
                          {"level", level_name(b.level)}};
      if (!b.data.empty()) v["data"] = b.data;
      values.push_back(std::move(v));
    }
    j["breadcrumbs"] = {{"values", values}};
  }
  if (e.user) {
    nlohmann::json u = nlohmann::json::object();
    if (e.user->id) u["id"] = *e.user->id;
    if (e.user->username) u["username"] = *e.user->username;
    if (e.user->email) u["email"] = *e.user->email;
    j["user"] = u;
  }
  if (e.release) j["release"] = *e.release;
  if (e.environment) j["environment"] = *e.environment;
  if (e.server_name) j["server_name"] = *e.server_name;
  if (!e.debug_images.empty()) j["debug_meta"] = {{"images", e.debug_images}};
  if (!e.contexts.empty()) j["contexts"] = e.contexts;
  j["sdk"] = {{"name", "quorvel.native"}, {"version", build_info::version}};
  return j;
}

// ---------------------------------------------------------------------------------------------
// Scrubbing

void scrub_frame_paths(Frame& frame) {
  if (frame.abs_path && is_pii_shaped(*frame.abs_path)) frame.abs_path = kScrubbed;
  if (frame.filename && is_pii_shaped(*frame.filename)) frame.filename = kScrubbed;
}

namespace {

// Replaces the builder's home directory, where it stands as a whole path, by "~": the texts that
// go out as they are (messages, exception values, breadcrumbs, tags) still never carry it.
void strip_home(std::string& text) {
  const std::string home = home_marker();
  if (home.empty()) return;
  // The search resumes just after the "~", or one byte on after a rejected match, so it always
  // advances. With home "/u", "see /u/a and /usr" becomes "see ~/a and /usr".
  for (auto pos = text.find(home); pos != std::string::npos; pos = text.find(home, pos + 1)) {
    auto end = pos + home.size();
    if (end < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[end]);
      if (std::isalnum(next) || next == '-' || next == '_' || next == '.') continue;
    }
    text.replace(pos, home.size(), "~");
  }
}

// A free text that goes out: the home directory becomes "~", and what is still PII-shaped (too
// long, or a path under a home) is replaced.
void scrub_text(std::string& text) {
  // The order matters: with home "/home/u", "/home/u/a" becomes "~/a" and survives, while
  // "/home/v/a" is replaced as a whole. Testing first would lose both.
  strip_home(text);
  if (is_pii_shaped(text)) text = kScrubbed;
}

// Every string inside a JSON value, at any depth (object keys too).
void scrub_json(nlohmann::json& value) {
  // Numbers, booleans and null pass through unchanged.
  if (value.is_string()) {
    scrub_text(value.get_ref<std::string&>());
  } else if (value.is_array()) {
    for (auto& item : value) scrub_json(item);
  } else if (value.is_object()) {
    // Keys cannot be altered in place, so the object is rebuilt under its cleaned keys.
    nlohmann::json cleaned = nlohmann::json::object();
    for (auto& [key, item] : value.items()) {
      std::string k = key;
      scrub_text(k);
      scrub_json(item);
      cleaned[k] = std::move(item);
    }
    value = std::move(cleaned);
  }
}

}  // namespace

std::string scrub_text(std::string_view text) {
  std::string out(text);
  // A `std::string` variable selects the in-place overload above; a `string_view` argument selects
  // this one, which returns a copy.
  scrub_text(out);
  return out;
}

Event scrub_event(Event event) {
  event.server_name.reset();
  // Messages and exception values just have the home directory replaced, with no length limit.
  // Callers passing free text in a message scrub it themselves, as `capture_agent_blocker` does.
  if (event.message) strip_home(*event.message);
  for (auto& ex : event.exceptions) strip_home(ex.value);
  for (auto& crumb : event.breadcrumbs) {
    strip_home(crumb.message);
    scrub_json(crumb.data);
  }
  for (auto& [key, value] : event.tags) scrub_text(value);
  scrub_json(event.contexts);
  // Runs before `scrub_json`, which would rewrite these strings so that they no longer match and
  // stay in. Only top-level strings are dropped; nested ones are scrubbed in place.
  if (event.extra.is_object()) {
    // A PII-shaped text of its own is left out of the extra data altogether.
    for (auto it = event.extra.begin(); it != event.extra.end();) {
      if (it->is_string() && is_pii_shaped(it->get_ref<const std::string&>())) {
        it = event.extra.erase(it);
      } else {
        ++it;
      }
    }
  }
  scrub_json(event.extra);
  // With no images left, `event_to_json` writes no "debug_meta".
  event.debug_images.clear();
  for (auto& ex : event.exceptions)
    if (ex.stacktrace)
      for (auto& f : ex.stacktrace->frames) scrub_frame_paths(f);
  for (auto& th : event.threads)
    if (th.stacktrace)
      for (auto& f : th.stacktrace->frames) scrub_frame_paths(f);
  return event;
}

// ---------------------------------------------------------------------------------------------
// Reporting operations

void report_error(std::string_view category, std::string_view error) {
  Event e;
  e.level = Level::Error;
  e.message = fmt::format("[{}] reported error", category);
  e.tags["category"] = std::string(category);
  // As a top-level extra string, a PII-shaped error text is dropped by `scrub_event`; the message
  // and category tag still go out.
  e.extra["error"] = std::string(error);
  capture_event(std::move(e));
}

void record_breadcrumb(std::string_view category, std::string_view message) {
  Breadcrumb b;
  b.category = std::string(category);
  b.message = std::string(message);
  b.level = Level::Info;
  add_breadcrumb(std::move(b));
}

void capture_agent_blocker(std::string_view task_id, std::string_view stage, std::uint32_t phase,
                           std::string_view summary, const std::optional<std::string>& description) {
  Event e;
  e.level = Level::Error;
  // Summary and description are scrubbed apart, so each has its own 500-byte limit and an overlong
  // description does not cost the summary.
  std::string message = fmt::format("[agent blocker] {}", scrub_text(summary));
  if (description) {
    std::string_view trimmed = util::trim(*description);
    // A description of nothing but whitespace adds no blank lines.
    if (!trimmed.empty()) {
      message += "\n\n";
      message += scrub_text(trimmed);
    }
  }
  e.message = std::move(message);
  // These tags ride on this one event only, so they never leak into later reports.
  e.tags["source"] = "agent";
  e.tags["task_id"] = std::string(task_id);
  e.tags["stage"] = std::string(stage);
  e.tags["phase"] = std::to_string(phase);
  capture_event(std::move(e));
}

std::string hashed_device_id() {
  // The result stays the same while host name and architecture do. If the host name cannot be
  // read, it rests on the architecture alone, and such machines share an id.
  return util::sha256_hex(detail::host_name() + "linux" + detail::build_arch(), 8);
}

}  // namespace quorvel::observability::sentry
