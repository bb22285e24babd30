/*
 * Replaces the scope text of a task and records the change in its state. The handler reads the
 * arguments and passes them to run_scope_update, which finds out who is acting, has
 * update_scope_core change the files, and then reports the result. An update while the task is in
 * another stage than scope counts as an amendment: it leaves the stage status alone and adds an
 * event of its own. Reading and validation come before the single write, so a refused scope
 * changes no file.
 */
#include "mcp/tools/content/scope.hpp"

#include <fmt/format.h>
#include <vector>

#include "agents/agent_runtime.hpp"
#include "mcp/taskmd_validator/markdown.hpp"
#include "mcp/taskmd_validator/stage_content.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/content/stage_content.hpp"
#include "mcp/tools/handlers.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_files.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools {

namespace content {

namespace fs = std::filesystem;
namespace validator = taskmd_validator;
using tasks::LoopBackActor;

namespace {

constexpr std::string_view kStoryBrief = "## Story Brief";

}  // namespace

// Counts heading lines without comparing their numbers, so two headings for phase 2 count as two.
// "### Phase N" has no digit after the prefix and is not counted.
std::uint32_t count_scope_phases(std::string_view content) {
  constexpr std::string_view kPrefix = "### Phase ";
  std::uint32_t count = 0;
  for (std::string_view line : validator::split_lines(content)) {
    const std::string_view text = util::trim(line);
    // The size test must come before the index, because a line can end right after the prefix.
    if (text.starts_with(kPrefix) && text.size() > kPrefix.size() && validator::is_ascii_digit(text[kPrefix.size()]))
      ++count;
  }
  return count;
}

std::string compose_scope_body(std::string_view old_body, std::string_view content) {
  // New content that contains the heading text anywhere is taken whole, so the brief does not
  // appear twice.
  if (content.find(kStoryBrief) != std::string_view::npos) return std::string(content);
  const std::vector<std::string_view> lines = validator::split_lines(old_body);
  std::size_t at = 0;
  while (at < lines.size() && !lines[at].starts_with(kStoryBrief)) ++at;
  // There is no old brief to carry over, so the new content stands alone.
  if (at == lines.size()) return std::string(content);

  std::string brief(lines[at]);
  // The brief runs to the next "## " line or the end. "### " lines do not stop it, since their
  // third character is not a space.
  for (std::size_t i = at + 1; i < lines.size() && !lines[i].starts_with("## "); ++i) brief.append("\n").append(lines[i]);
  const std::string_view trimmed = util::trim(brief);
  if (trimmed.empty()) return std::string(content);
  // The old brief goes first, then one blank line and the new content; the other sections of the
  // old body are not taken over.
  return fmt::format("{}\n\n{}", trimmed, content);
}

nlohmann::json actor_value_or_user(const LoopBackActor& actor) {
  // nlohmann::json by default throws when it writes out a string that is not valid UTF-8, so such
  // an actor is recorded as a plain user instead of making the update fail.
  const bool writable = util::is_valid_utf8(actor.agent_type) && util::is_valid_utf8(actor.session_id);
  if (!writable) return nlohmann::json{{"kind", "user"}};
  return nlohmann::json(tasks::to_json(actor));
}

// Goes from the task to its session and from the session's stage to an agent. Whatever is missing
// on that path gives the user as actor, so an unknown origin does not stop the update.
LoopBackActor derive_scope_amendment_actor(state::AppState& state, std::string_view task_id) {
  auto registry = state.pty_manager.lock();
  if (registry.poisoned()) return LoopBackActor::user();
  const auto session_id = registry->find_by_task_id(std::string(task_id));
  if (!session_id) return LoopBackActor::user();
  auto session = registry->get(*session_id);
  if (!session) return LoopBackActor::user();
  // Stage agents are registered under the stage they were started for; chats, builds and the
  // other agent kinds carry their kind there, which names no stage agent.
  const auto agent = agents::agent_for_stage((*session)->stage);
  if (!agent) return LoopBackActor::user();
  return LoopBackActor::agent(std::string(*agent), *session_id);
}

// The result holds the stage in which an amendment was made and is empty for an update during
// scope itself, so the caller learns from it whether to report an amendment.
Result<std::optional<std::string>> update_scope_core(const fs::path& task_dir, std::string_view content,
                                                     std::string_view change_summary, std::int64_t revision,
                                                     const LoopBackActor& actor) {
  QV_TRY_ASSIGN(const std::string text, tasks::read_task_md(task_dir));
  QV_TRY_ASSIGN(tasks::ParsedTaskFile parsed, tasks::parse_task_file(text));
  QV_TRY_ASSIGN(tasks::StateJson state, tasks::read_state_json(task_dir));

  const bool mid_stage = state.stage != "scope";
  // Copied before the state is changed below; the event and the result both need the stage as it
  // was read.
  const std::string stage_at_amendment = state.stage;

  const validator::StageValidationContext context{std::nullopt, state.needs_architecture};
  if (auto errors = validator::validate_stage_content("scope", content, context); !errors.empty())
    return fail(validator::format_errors(errors));

  const std::uint32_t phases = count_scope_phases(content);
  tasks::TaskFrontmatter& front = parsed.frontmatter.quorvel;
  // The stage in the front matter is taken from the state record, so the two agree after the
  // write.
  front.stage = state.stage;
  // Content without numbered phase headings leaves the earlier total in place, here and in the
  // state below, instead of setting it to 0.
  if (phases > 0) front.total_phases = phases;
  const std::string body = compose_scope_body(parsed.body, content);

  // One timestamp serves the record and its events, so they can be matched.
  const std::string now = tasks::now_timestamp();
  state.updated_at = now;
  // Only an update during scope touches the stage status; in an amendment the status belongs to a
  // later stage's work.
  if (!mid_stage) rearm_or_reset_stage_status(state, "scope");
  if (phases > 0) state.total_phases = phases;
  // An amendment adds two events, this one first and then the general one below, so a reader of
  // "scope_update" sees amendments too.
  if (mid_stage) {
    state.events.push_back(nlohmann::json{{"type", "scope_amended_mid_stage"},
                                          {"timestamp", now},
                                          {"actor", actor_value_or_user(actor)},
                                          {"change_summary", std::string(change_summary)},
                                          {"revision", revision},
                                          {"stage_at_amendment", stage_at_amendment}});
  }
  state.events.push_back(nlohmann::json{{"type", "scope_update"},
                                        {"timestamp", now},
                                        {"change_summary", std::string(change_summary)},
                                        {"revision", revision}});
  // One change of both files, so that a kill between them never leaves the scope's phase count
  // and the record's apart.
  QV_TRY(tasks::write_task_files(task_dir, tasks::render_task_md(parsed.frontmatter, body), state));
  if (!mid_stage) return std::optional<std::string>();
  return std::optional<std::string>(stage_at_amendment);
}

ToolOutcome run_scope_update(ToolCall& call, std::string_view task_id, const fs::path& task_dir,
                             std::string_view content, std::string_view change_summary, std::int64_t revision) {
  // Determined before the files are changed, since the event written with them names the actor.
  const LoopBackActor actor = derive_scope_amendment_actor(call.state(), task_id);
  QV_TRY_ASSIGN(const std::optional<std::string> amended_at,
                update_scope_core(task_dir, content, change_summary, revision, actor));
  // Tracked only for amendments and only after the write succeeded.
  if (amended_at) {
    state::track_from_state(
        call.state(), "scope.amended_mid_stage",
        nlohmann::json{{"task_id", std::string(task_id)},
                       {"stage_at_amendment", *amended_at},
                       {"actor_kind", actor.kind == LoopBackActor::Kind::Agent ? "agent" : "user"},
                       {"revision", revision}});
  }
  // Carries the content as submitted; a story brief kept from the old body is in the file but not
  // in this event.
  emit_to_frontend(call.app(), "mcp:scope-updated",
                   nlohmann::json{{"changeSummary", std::string(change_summary)},
                                  {"content", std::string(content)},
                                  {"revision", revision},
                                  {"taskId", std::string(task_id)}});
  return text_content(fmt::format("Scope updated (revision {}): {}", revision, change_summary));
}

}  // namespace content

// The first argument that fails ends the call, and the task folder is looked up last, so nothing
// has been written by then.
ToolOutcome handle_update_scope(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view text, str_arg(args, "content"));
  QV_TRY_ASSIGN(const std::string_view change_summary, str_arg(args, "change_summary"));
  QV_TRY_ASSIGN(const std::int64_t revision, int_arg(args, "revision"));
  QV_TRY_ASSIGN(const std::filesystem::path dir, get_task_dir(call.state(), task_id));
  return content::run_scope_update(call, task_id, dir, text, change_summary, revision);
}

}  // namespace quorvel::mcp::tools
