/*
 * Builds the system prompt and the first message for a stage agent. Scope and architecture are
 * handed to their own assemblers; the other stages collect sections in a vector, join them with
 * blank lines, and then append or wrap further blocks in a fixed order. The worktree block is
 * computed before that split because all stages use it. A task record that cannot be read only
 * drops the sections that depend on it, whereas a missing agent mapping, missing instructions or
 * an unreadable task ends in an error.
 */
#include "agents/stage_prompt.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "agents/agent_runtime.hpp"
#include "agents/architecture_prompt.hpp"
#include "agents/prompt_sections.hpp"
#include "agents/prompt_template.hpp"
#include "agents/scope_prompt.hpp"
#include "agents/stage_event_sections.hpp"
#include "agents/stage_texts.hpp"
#include "config/agent_prompts.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

namespace fs = std::filesystem;

namespace {

// Drops the reason for a failed read, since callers treat an absent file and an unreadable one
// alike.
std::optional<std::string> read_raw(const fs::path& path) {
  auto text = util::read_text_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Either file is enough for a section: with only the tokens file, the heading is followed directly
// by the JSON block.
std::optional<std::string> build_design_system_section(const fs::path& repo) {
  const fs::path dir = repo / ".quorvel" / "design-system";
  std::vector<std::string> parts;
  if (auto doc = read_raw(dir / "design-system.md")) parts.push_back(std::move(*doc));
  if (auto tokens = read_raw(dir / "design-tokens.json"))
    parts.push_back("### Design Tokens\n```json\n" + *tokens + "\n```");
  if (parts.empty()) return std::nullopt;
  return "## Design System\n\n" + join_texts(parts, "\n\n");
}

// The state block after the sections: the phase and the raw record for implementation, the raw
// record for review and release, nothing for design.
std::optional<std::string> build_stage_state_block(std::string_view stage, const std::optional<tasks::StateJson>& state,
                                                   const std::string& raw_state) {
  if (stage == "implementation") {
    // The stored phase counts from zero: phase 2 with total_phases 5 reads "Current phase: 3 of
    // 5". Widening before adding keeps the sum from wrapping. Without a readable record the text
    // says 1 of 1.
    const std::uint64_t phase = state ? std::uint64_t{state->phase} + 1 : 1;
    const std::uint64_t total = state ? std::uint64_t{state->total_phases} : 1;
    return fill_template("## Phase Context\n\nCurrent phase: {} of {}\n\n## State (state.json)\n```json\n{}\n```",
                         {std::to_string(phase), std::to_string(total), raw_state});
  }
  if (stage == "review" || stage == "release")
    return "## Task State (state.json)\n```json\n" + raw_state + "\n```";
  return std::nullopt;
}

}  // namespace

Result<StagePrompts> assemble_stage_context(const fs::path& repo, std::string_view task_id, std::string_view stage,
                                            std::string_view mode) {
  const fs::path task_dir = prompt_task_dir(repo, task_id);

  // The worktree status block: Step 0 for implementation, else the latest sync's outcome.
  std::optional<std::string> worktree_block;
  if (auto first = tasks::read_state_json(task_dir)) {
    if (stage == "implementation") worktree_block = build_pre_phase_gate_section(*first);
    // Implementation gets here too when its gate had nothing to say, so it receives at most one of
    // the two blocks.
    if (!worktree_block) worktree_block = build_worktree_sync_status_section(*first, stage);
  }

  if (stage == "scope") {
    auto scope = assemble_scope_context(repo, task_id, mode);
    // The error is passed on before the append below, which may only touch a result that holds a
    // value.
    if (!scope) return scope;
    if (worktree_block) scope->kickoff_prompt += "\n\n" + *worktree_block;
    return scope;
  }
  if (stage == "architecture") return assemble_architecture_context(repo, task_id, mode, worktree_block);

  auto agent = agent_for_stage(stage);
  if (!agent) return fail("No agent mapping for stage: " + std::string(stage));
  auto instructions = config::get_embedded_agent_prompt(*agent);
  if (!instructions) return fail("No embedded agent prompt for '" + std::string(*agent) + "'");
  auto task = load_task_title_and_body(task_dir, task_id);
  if (!task) return fail(task.error());

  const bool implementation = stage == "implementation";
  const bool review_or_release = stage == "review" || stage == "release";
  std::vector<std::string> sections;
  push_section(sections, build_project_profile_section(repo));
  push_section(sections, build_memory_section(repo, task_id, stage));
  if (stage == "design") push_section(sections, build_design_system_section(repo));
  sections.push_back("## Task: " + task->title);
  if (std::string body = util::trim_copy(task->body); !body.empty()) sections.push_back("## Task Body\n" + body);
  push_section(sections, build_image_attachments_section(repo, task_id));

  // Read again: an agent tool may have changed the record since the worktree step read it.
  std::optional<tasks::StateJson> state;
  // On failure `state` stays empty and the record's sections are left out, but the prompt is still
  // built.
  if (auto second = tasks::read_state_json(task_dir)) state = std::move(*second);
  if (state) {
    for (auto& section : prior_stage_content_sections(stage, state->stage_content)) sections.push_back(std::move(section));
    if (implementation || review_or_release) push_section(sections, build_loop_back_history_section(state->loop_back_history));
    if (review_or_release) push_section(sections, build_scope_amendments_section(state->events));
  }
  if (stage == "release") sections.push_back(build_completion_mode_section(repo));
  if (implementation && state) {
    // These go in front of everything collected so far, so the agent learns it is continuing
    // earlier work before it reads the task. Both depend on the same latest event, so at most one
    // of them is present.
    std::vector<std::string> leading;
    push_section(leading, build_reopened_task_section(state->events));
    push_section(leading, build_loop_back_pass_section(state->events));
    sections.insert(sections.begin(), leading.begin(), leading.end());
  }

  std::string prompt = join_texts(sections, "\n\n");
  // The record goes in as its raw text, not as the parsed form; an unreadable file leaves an empty
  // JSON block.
  const std::string raw_state = read_raw(task_dir / "state.json").value_or("");
  if (auto block = build_stage_state_block(stage, state, raw_state)) prompt += "\n\n" + *block;
  if (worktree_block) prompt += "\n\n" + *worktree_block;
  if (implementation) {
    // The reminder tells the agent to stop after each phase for approval, which would contradict
    // the autonomous trailer, so only one of them is used.
    if (mode != "autonomous") prompt = fill_template(texts::kPhaseCompletionReminder, {prompt});
    if (state) {
      // Comes after the reminder so that the recovery steps are not buried ahead of the routine
      // rules.
      if (auto drift = build_worktree_drift_recovery_section(state->events, stage)) prompt += "\n\n" + *drift;
    }
  }
  prompt += "\n\n" + build_first_action_on_resume_directive(mode);
  prompt += "\n\n";
  prompt += tools_notice();
  // Wrapping is the last step, so the mode block closes the message after the resume directive and
  // the tools notice. Anything appended later would follow it.
  if (mode == "autonomous")
    prompt = fill_template(implementation ? texts::kAutonomousImplementationTrailer : texts::kAutonomousTrailer,
                           {prompt});
  return StagePrompts{"## Agent Instructions\n" + std::string(*instructions), std::move(prompt)};
}

}  // namespace quorvel::agents
