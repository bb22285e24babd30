// Chat and build agents write to their own record: insights and a title for a chat, a title and
// a working status for a build. The agent names its record by the id its prompt gave it; the
// record operations take that record's own lock, so no task lock or write count is involved.

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "agents/builds/builds.hpp"
#include "agents/chats/chats.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/handlers.hpp"
#include "state/app_state.hpp"
#include "tasks/task_ids.hpp"
#include "util/ulid.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools {

namespace {

namespace chats = agents::chats;
namespace builds = agents::builds;

// Both insight limits count the characters of the trimmed text and refuse a longer one.
constexpr std::size_t kInsightTitleLimit = 120;
constexpr std::size_t kInsightSummaryLimit = 2000;
// Unlike the insight limits this one never refuses: record_title_arg cuts a longer title down to
// it.
constexpr std::size_t kRecordTitleLimit = 80;
// The refusal in handle_record_insight spells these values out again, so a new kind has to be
// added in both places.
constexpr std::array<std::string_view, 4> kInsightKinds = {"decision", "finding", "proposed_action", "bug"};
// handle_set_build_status repeats this list in its error text; keep the two in step.
constexpr std::array<std::string_view, 3> kBuildStatuses = {"running", "needs-you", "idle"};

// The match is exact and case-sensitive: "Bug" is refused where "bug" is accepted.
bool one_of(std::string_view value, std::span<const std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// A record id as sent (not trimmed), which must not be blank.
Result<std::string> record_id_arg(const nlohmann::json& args, std::string_view key) {
  QV_TRY_ASSIGN(const std::string_view id, str_arg(args, key));
  // Trimming serves only this test. An id sent as " c1 " passes and goes on to the record lookup
  // with its spaces.
  if (util::trim(id).empty()) return fail(fmt::format("{} must not be empty", key));
  return std::string(id);
}

// A trimmed text that must not be empty; `limit` characters at most when given.
Result<std::string> trimmed_text_arg(const nlohmann::json& args, std::string_view key,
                                     std::optional<std::size_t> limit = std::nullopt) {
  QV_TRY_ASSIGN(const std::string_view raw, str_arg(args, key));
  const std::string_view text = util::trim(raw);
  if (text.empty()) return fail(fmt::format("{} must not be empty", key));
  if (limit) {
    // The count is taken after trimming, so blanks around the text cost nothing. With a limit of
    // 120, a text of exactly 120 characters passes and one of 121 is refused.
    if (const std::size_t count = util::char_count(text); count > *limit)
      return fail(fmt::format("{} exceeds {}-character limit (got {})", key, *limit, count));
  }
  return std::string(text);
}

// A chat or build title: trimmed, not empty, cut to its first 80 characters.
Result<std::string> record_title_arg(const nlohmann::json& args) {
  // No limit is passed here, so a long title gets through to the cut below instead of being
  // refused: of 95 characters the first 80 are kept.
  QV_TRY_ASSIGN(const std::string title, trimmed_text_arg(args, "title"));
  return std::string(util::first_chars(title, kRecordTitleLimit));
}

// References are optional, so nothing in them makes the call fail. A missing key or a value that
// is not an array gives an empty list, and unusable items are dropped one by one: ["a.cpp", 3, "
// "] yields just "a.cpp".
std::vector<std::string> file_refs_arg(const nlohmann::json& args) {
  std::vector<std::string> refs;
  const auto it = args.find("file_refs");
  if (it == args.end() || !it->is_array()) return refs;
  for (const nlohmann::json& item : *it) {
    if (!item.is_string()) continue;
    if (auto ref = util::trim(item.get_ref<const std::string&>()); !ref.empty()) refs.emplace_back(ref);
  }
  return refs;
}

}  // namespace

// Every argument is checked before the repository path is fetched or the chat record touched, so a
// refused call leaves the record as it was.
ToolOutcome handle_record_insight(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string chat_id, record_id_arg(args, "chat_id"));
  // The kind is compared as sent, without trimming, so "bug " with a trailing space is refused.
  QV_TRY_ASSIGN(const std::string_view kind, str_arg(args, "kind"));
  if (!one_of(kind, kInsightKinds))
    return fail(fmt::format("kind must be one of decision/finding/proposed_action/bug (got `{}`)", kind));
  QV_TRY_ASSIGN(const std::string title, trimmed_text_arg(args, "title", kInsightTitleLimit));
  QV_TRY_ASSIGN(const std::string summary, trimmed_text_arg(args, "summary", kInsightSummaryLimit));

  // The insight is built once, ahead of the record change, so that the record operation, the
  // frontend event and the reply all work from the same id and timestamp.
  const chats::ChatInsight insight{util::new_ulid_lower(),   std::string(kind), title, summary, file_refs_arg(args),
                                   tasks::now_timestamp()};
  QV_TRY_ASSIGN(const std::filesystem::path repo, call.state().get_repo_path());
  QV_TRY(chats::mutate_chat_locked(call.state(), repo, chat_id,
                                   [&](chats::ChatRecord& record) { chats::add_insight_once(record, insight); }));

  // Reached only when the record change succeeded, because QV_TRY returns early on failure; the
  // frontend hears of no insight whose change failed.
  emit_to_frontend(call.app(), "quorvel:chat-insight-recorded",
                   nlohmann::json{{"chatId", chat_id}, {"insight", nlohmann::json(chats::to_json(insight))}});
  return text_content(fmt::format("Recorded {} insight: \"{}\" (id: {})", kind, title, insight.id));
}

ToolOutcome handle_set_chat_title(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string chat_id, record_id_arg(args, "chat_id"));
  QV_TRY_ASSIGN(const std::string title, record_title_arg(args));
  QV_TRY_ASSIGN(const std::filesystem::path repo, call.state().get_repo_path());
  // A chat the builder renamed keeps its name; the agent is answered as if its title was set.
  QV_TRY(chats::set_chat_title_or_create_locked(call.state(), repo, chat_id, title));
  // The event and the reply carry the trimmed and cut title, not the raw text the agent sent.
  emit_to_frontend(call.app(), "quorvel:chat-title-changed", nlohmann::json{{"chatId", chat_id}, {"title", title}});
  return text_content(fmt::format("Chat title set to: \"{}\"", title));
}

ToolOutcome handle_set_build_title(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string build_id, record_id_arg(args, "build_id"));
  QV_TRY_ASSIGN(const std::string title, record_title_arg(args));
  QV_TRY_ASSIGN(const std::filesystem::path repo, call.state().get_repo_path());
  // The check for a user's own rename runs inside the callback, together with the write. Testing
  // it before this call would let a rename slip in between the check and the change.
  QV_TRY(builds::mutate_build_locked(call.state(), repo, build_id, [&](builds::BuildRecord& record) {
    builds::set_title_unless_user_renamed(record, title);
  }));
  emit_to_frontend(call.app(), "quorvel:build-title-changed", nlohmann::json{{"buildId", build_id}, {"title", title}});
  return text_content(fmt::format("Build title set to: \"{}\"", title));
}

ToolOutcome handle_set_build_status(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string build_id, record_id_arg(args, "build_id"));
  QV_TRY_ASSIGN(const std::string_view raw, str_arg(args, "status"));
  // Status is trimmed before the comparison, unlike an insight's kind, so " idle " is accepted.
  // The trimmed copy is what gets stored, sent to the frontend and quoted in the refusal.
  const std::string status(util::trim(raw));
  if (!one_of(status, kBuildStatuses))
    return fail(fmt::format("status must be one of running/needs-you/idle (got `{}`)", status));
  QV_TRY_ASSIGN(const std::filesystem::path repo, call.state().get_repo_path());
  // The status is replaced whatever its former value was; no transition between statuses is ruled
  // out here.
  QV_TRY(builds::mutate_build_locked(call.state(), repo, build_id,
                                     [&](builds::BuildRecord& record) { record.status = status; }));
  emit_to_frontend(call.app(), "quorvel:build-status-changed",
                   nlohmann::json{{"buildId", build_id}, {"status", status}});
  return text_content(fmt::format("Build status set to: {}", status));
}

}  // namespace quorvel::mcp::tools
