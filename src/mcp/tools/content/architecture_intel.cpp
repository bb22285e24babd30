/*
 * Takes an architecture payload, checks it, and derives two forms from it: Markdown for the
 * stage's section and an adjusted JSON copy for the task's state. The handler reads its arguments,
 * validates, builds both forms, and only then looks up the task folder and hands both to one stage
 * update. The page event and the text answer follow a successful update, so a failed step returns
 * its error without announcing anything. The renderers skip or default members of an unexpected
 * type.
 */
#include "mcp/tools/content/architecture_intel.hpp"

#include <fmt/format.h>

#include "mcp/taskmd_validator/architecture_intel.hpp"
#include "mcp/taskmd_validator/json_members.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/content/stage_content.hpp"
#include "mcp/tools/handlers.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools {

namespace content {

namespace {

namespace validator = taskmd_validator;
using nlohmann::json;

// A string member, trimmed; empty when absent or of another type.
std::string_view trimmed_member(const json& object, std::string_view key) {
  return util::trim(validator::string_member(object, key).value_or(""));
}

const json* array_member(const json& object, std::string_view key) {
  const json* value = validator::member(object, key);
  return value && value->is_array() ? value : nullptr;
}

void render_decisions(std::string& out, const json& payload) {
  out += "### Open Decisions\n";
  const json* decisions = array_member(payload, "decisions");
  // A missing list, one of another type and an empty one all give the placeholder line, so the
  // section is never a bare heading.
  if (!decisions || decisions->empty()) {
    out += "\n_No open architecture decisions._\n";
    return;
  }
  std::size_t n = 0;
  for (const json& decision : *decisions) {
    out += fmt::format("\n**{}. {}**\n", ++n, trimmed_member(decision, "what"));
    if (auto why = trimmed_member(decision, "why"); !why.empty()) out += fmt::format("\n{}\n", why);
    const json* options = array_member(decision, "options");
    if (!options) continue;
    out += "\n";
    for (const json& option : *options) {
      const json* recommended = validator::member(option, "recommended");
      // Only a JSON true counts, not the string "true"; the type is tested first because
      // get<bool>() throws on other types. Label "A", detail "fast" and true give "- A
      // (recommended): fast".
      const std::string_view suffix = recommended && recommended->is_boolean() && recommended->get<bool>()
                                          ? " (recommended)"
                                          : "";
      const std::string_view label = trimmed_member(option, "label");
      const std::string_view detail = trimmed_member(option, "detail");
      out += detail.empty() ? fmt::format("- {}{}\n", label, suffix)
                            : fmt::format("- {}{}: {}\n", label, suffix, detail);
    }
  }
}

void render_full(std::string& out, const json& payload) {
  // The summary ends without a newline; the phases heading brings its own two. Text without phases
  // therefore ends right after the summary.
  if (auto summary = validator::string_member(payload, "summary"))
    out += fmt::format("### Architecture Summary\n\n{}", util::trim(*summary));
  const json* phases = array_member(payload, "phases");
  if (!phases) return;
  out += "\n\n### Implementation Phases\n";
  for (const json& phase : *phases) {
    const json* number = validator::member(phase, "number");
    // A phase whose number is absent or not readable as an integer is rendered as "Phase 0".
    const std::int64_t n = number ? validator::integer_value(*number).value_or(0) : 0;
    out += fmt::format("\n### Phase {}: {}\n", n, trimmed_member(phase, "title"));
    if (auto outcome = trimmed_member(phase, "outcome"); !outcome.empty()) out += fmt::format("**Scope:** {}\n", outcome);

    // Collected apart from `out` so that the heading appears only when at least one non-blank
    // string was found; [" ", 7] gives no Files part at all.
    std::string files;
    if (const json* list = array_member(phase, "files")) {
      for (const json& f : *list) {
        if (!f.is_string()) continue;
        if (auto text = util::trim(f.get_ref<const std::string&>()); !text.empty()) files += fmt::format("- {}\n", text);
      }
    }
    if (!files.empty()) out += "\n**Files:**\n" + files;

    // Unlike Files, this heading is written even when no bullet follows. Its wording must stay in
    // step with the line that check_phase_verification looks for, which also wants bullets under
    // it.
    out += "\n**Verification:**\n";
    if (const json* list = array_member(phase, "verification")) {
      for (const json& v : *list) {
        if (!v.is_string()) continue;
        if (auto text = util::trim(v.get_ref<const std::string&>()); !text.empty()) out += fmt::format("- [ ] {}\n", text);
      }
    }
    if (auto effort = trimmed_member(phase, "effort"); !effort.empty())
      out += fmt::format("\n**Estimated effort:** {}\n", effort);
  }
}

}  // namespace

std::string render_architecture_markdown(std::string_view pass, const json& payload) {
  std::string out;
  if (pass == "decisions")
    render_decisions(out, payload);
  else
    render_full(out, payload);
  return out;
}

json architecture_intel_stored_value(std::string_view pass, const json& payload) {
  json stored = payload;
  if (auto scorecard = stored.find("scorecard"); scorecard != stored.end() && scorecard->is_array()) {
    // Tiles are changed in the copy, not in the caller's payload. A tile with three items gets
    // count 3 whatever it was sent with; one without an items array keeps its own count.
    for (json& tile : *scorecard) {
      if (!tile.is_object()) continue;
      if (auto items = tile.find("items"); items != tile.end() && items->is_array()) tile["count"] = items->size();
    }
  }
  // Needs an object, as the handler has checked: a string key on an array or a number throws. A
  // `pass` sent inside the payload is overwritten by the argument.
  stored["pass"] = std::string(pass);
  return stored;
}

}  // namespace content

ToolOutcome handle_update_architecture_intel(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::string_view pass, str_arg(args, "pass"));
  QV_TRY_ASSIGN(const std::string_view change_summary, str_arg(args, "change_summary"));
  QV_TRY_ASSIGN(const std::int64_t revision, int_arg(args, "revision"));
  const nlohmann::json* payload = taskmd_validator::member(args, "payload");
  if (!payload || !payload->is_object())
    return fail("quorvel_update_architecture_intel requires a `payload` object matching the pass.");
  // Comes before the folder lookup and the update, so a refused payload changes nothing and the
  // caller gets the findings as its error text.
  if (auto errors = taskmd_validator::validate_architecture_intel_payload(pass, *payload); !errors.empty())
    return fail(taskmd_validator::format_errors(errors));

  nlohmann::json stored = content::architecture_intel_stored_value(pass, *payload);
  const std::string markdown = content::render_architecture_markdown(pass, *payload);
  QV_TRY_ASSIGN(const std::filesystem::path dir, get_task_dir(call.state(), task_id));
  // The intel and the timestamp are set through the same update that takes the Markdown, rather
  // than in a second write that could fail alone.
  QV_TRY(content::update_stage_content_core(dir, "architecture", markdown, change_summary, revision,
                                            [&](tasks::StateJson& state) {
                                              // Copied, not moved, because the event below still
                                              // needs `stored`; it is moved only there, once the
                                              // update is done.
                                              state.architecture_intel = stored;
                                              state.updated_at = tasks::now_timestamp();
                                            }));

  nlohmann::json event = content::stage_content_event(task_id, "architecture", markdown, change_summary, revision);
  event["architectureIntel"] = std::move(stored);
  emit_to_frontend(call.app(), "mcp:stage-content-updated", std::move(event));
  return text_content(
      fmt::format("Architecture intel updated (pass '{}', revision {}): {}", pass, revision, change_summary));
}

}  // namespace quorvel::mcp::tools
