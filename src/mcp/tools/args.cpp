/*
 * Turns the loosely typed JSON arguments of a tool call into C++ values or errors, and supplies
 * the text answer, the page event and the folder lookups. The accessors share one lookup that
 * yields null for an absent key, so a missing argument and one of the wrong type end in the same
 * result. Required and optional integers go through the same reader and differ only in how they
 * report a failure.
 */
#include "mcp/tools/args.hpp"

#include <charconv>
#include <limits>
#include <system_error>

#include "backlog/backlog_service.hpp"
#include "observability/log.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools {

namespace fs = std::filesystem;

namespace {

const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  text = util::trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign ends here; the digit test below refuses a second one, so "+-5" gives none.
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed as a magnitude so that the most negative value still fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Only digits are left, so a failure here means the number does not fit in 64 unsigned bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // For "-9223372036854775808" the magnitude is kMax + 1, which has no positive int64 form to
    // negate, so the minimum is returned directly.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> read_integer(const nlohmann::json* v) {
  if (!v) return std::nullopt;
  // is_number_integer() is also true for unsigned values, which need the range check below:
  // 9223372036854775808 must give none, not wrap to a negative number.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_string()) return parse_integer_text(v->get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

Result<std::string_view> str_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  if (!v || !v->is_string()) return fail("Missing required argument: " + std::string(key));
  // The view points into `args`, so it is valid only while that JSON lives unchanged.
  return std::string_view(v->get_ref<const std::string&>());
}

std::optional<std::string> opt_str_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Result<std::int64_t> int_arg(const nlohmann::json& args, std::string_view key) {
  if (auto value = read_integer(member(args, key))) return *value;
  return fail("Missing or invalid integer argument: " + std::string(key));
}

std::optional<std::int64_t> opt_int_arg(const nlohmann::json& args, std::string_view key) {
  return read_integer(member(args, key));
}

std::vector<protocol::McpContent> text_content(std::string text) {
  protocol::McpContent item;
  item.text = std::move(text);
  return {std::move(item)};
}

void emit_to_frontend(const std::shared_ptr<platform::shell::AppHandle>& app, std::string event,
                      nlohmann::json payload) {
  // The closure posted below owns its copies, since the caller may have returned before it runs.
  if (!app) return;
  // Posted, so tool events reach the page in the main thread's order, after any command that is
  // running there; the tool never waits for the page.
  app->post_to_main([app, event = std::move(event), payload = std::move(payload)] {
    if (auto sent = app->emit(event, payload); !sent)
      observability::log::warn("quorvel::mcp", "[mcp] emit failed", {{"event", event}, {"error", sent.error()}});
  });
}

Result<fs::path> get_task_dir(state::AppState& state, std::string_view task_id) {
  // Checked before the id becomes part of a path, because joining an absolute path with `/` would
  // replace the tasks folder.
  if (auto valid = tasks::validate_task_id(task_id); !valid) return fail(valid.error());
  auto tasks = state.get_tasks_path();
  if (!tasks) return fail(tasks.error());
  fs::path dir = *tasks / std::string(task_id);
  std::error_code ec;
  // With the error_code overload a file system error does not throw; it reads as not found.
  if (!fs::is_directory(dir, ec)) return fail("Task directory not found: " + std::string(task_id));
  return dir;
}

Result<fs::path> backlog_dir_from_state(state::AppState& state) { return backlog::resolve_dir(state); }

}  // namespace quorvel::mcp::tools
