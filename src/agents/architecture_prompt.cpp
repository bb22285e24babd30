/*
 * Builds the two prompts of an architecture agent, whose work is split into a decisions pass and a
 * full pass. assemble_architecture_context gathers the project, memory and task sections, then
 * lets the mode choose the pass instructions that follow them. On approval, the stored decisions
 * and the builder's answers are rendered into the prompt; on a continue, the pass is recovered
 * from the task's events. Stored JSON is read through helpers that turn missing or mistyped
 * members into null or empty text, so a malformed record shortens the prompt instead of throwing.
 */
#include "agents/architecture_prompt.hpp"

#include <vector>

#include "agents/prompt_sections.hpp"
#include "agents/prompt_template.hpp"
#include "config/agent_prompts.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The pass="decisions" asked for here is the value holds_decisions_pass looks for when the
// approved answers are rendered later.
constexpr std::string_view kDecisionsPass = R"QV(## Pass 1 of 2: Decisions

You are running the FIRST architecture pass. Your ONLY job is to surface the open technical questions and decisions the builder must settle before the full architecture can be written. Do NOT write the full architecture, data models, scorecard, or implementation phases in this pass.

For each open decision, frame it in BUSINESS LANGUAGE (no file paths, class names, or jargon on the cards):
- what: the question being decided
- why: why it matters to the product
- two concrete recommended options (closed choices), each with a one-line elaboration; soft-tag one as the recommended option (never pre-select)
- the builder may also answer in their own words (a freeform option)

Push the decisions via the dedicated `quorvel_update_architecture_intel` tool with pass="decisions". If the architecture is genuinely unambiguous, push an empty decisions list so the panel shows a clean "no open decisions" state. Then call `quorvel_request_review` with a one-line summary and STOP — wait for the builder to submit their decisions. Do NOT call the generic `quorvel_update_stage_content` for this stage.)QV";

// Used bare when a continue resolves to the full pass, and otherwise placed inside the approval or
// autonomous wrapper.
constexpr std::string_view kFullPass = R"QV(## Pass 2 of 2: Full Architecture

Produce the FULL architecture now, leading with business language and relegating technical depth to drill-down. Push it via the dedicated `quorvel_update_architecture_intel` tool with pass="full". The payload must contain:
- summary: a plain-language, business-level summary of the key architecture decisions (no jargon — a non-technical stakeholder should understand the shape of the work)
- scorecard: a work scorecard with counts of new files, modules, functions, reusable components, and changes, each with drill-down items
- diagram: an OPTIONAL Mermaid diagram of the build's shape (omit / null when it adds no clarity — never emit a broken or empty diagram)
- phases: the detailed implementation phases the implementer needs, each with Scope, Files, Verification, and Estimated effort

Preserve the existing architecture contract: every requirement maps to at least one phase, every acceptance criterion stays verifiable, and the phase numbers MUST match the phase numbers scope declared under `## Implementation Phases` (the structural validator enforces this via `phase_count_mismatch`). After pushing, call `quorvel_log_decision` for material decisions, then `quorvel_request_review` with a summary. Do NOT call the generic `quorvel_update_stage_content` for this stage.)QV";

// "(above)" relies on the approved decisions being pushed before this text.
constexpr std::string_view kFullPassApproval = R"QV(The builder has approved your first-pass decisions (above). Proceed directly to the full architecture — do not re-ask the decisions.

{})QV";

constexpr std::string_view kAutonomousArchitecture = R"QV(## Mode: Autonomous

Complete the architecture in a single full pass without asking questions or waiting for human input.

{})QV";

// The first slot takes the feedback and the second the pass name, "decisions" or "full".
constexpr std::string_view kArchitecturePendingFeedback = R"QV(## Pending Feedback to Apply
{}

Apply this feedback now within the CURRENT pass ({}). Do not switch passes. Update the intel via `quorvel_update_architecture_intel` (incrementing the revision), then call `quorvel_request_review` to re-arm the approve button.)QV";

// A member of an object, or null when the value is no object or has no such member.
const json& member(const json& value, std::string_view key) {
  // A static null gives the missing case something lasting to refer to. Since null is no object,
  // lookups can be chained without checking each step. A found member is a reference into `value`,
  // which must outlive it.
  static const json kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

// The type check matters because get<std::string>() throws on any other JSON type.
std::string string_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::string option_label(const json& options, std::size_t index) {
  if (!options.is_array() || index >= options.size()) return {};
  return string_or_empty(member(options[index], "label"));
}

// The builder's answer to a decision, or the option the architect recommended.
std::string decision_label(const json& decision, const json& answers) {
  // An answer of a known kind is final, even when its label comes out empty; the recommended
  // option is used only when there is no such answer.
  const json& options = member(decision, "options");
  const json& answer = member(answers, string_or_empty(member(decision, "id")));
  const json& kind = member(answer, "kind");
  if (kind == "freeform") return util::trim_copy(string_or_empty(member(answer, "text")));
  if (kind == "option") {
    const json& index = member(answer, "optionIndex");
    std::size_t at = 0;
    // The JSON library keeps signed and unsigned integers apart, so both are accepted. A missing,
    // negative or fractional index leaves 0, the first option. With two options, index 1 gives the
    // second label and index 5 gives empty text.
    if (index.is_number_unsigned()) at = index.get<std::size_t>();
    else if (index.is_number_integer() && index.get<std::int64_t>() >= 0) at = static_cast<std::size_t>(index.get<std::int64_t>());
    return option_label(options, at);
  }
  if (!options.is_array() || options.empty()) return {};
  for (std::size_t i = 0; i < options.size(); ++i) {
    // The first option marked with a real boolean true wins; the text "true" does not count. With
    // none marked, the first option stands in.
    if (member(options[i], "recommended") == true) return option_label(options, i);
  }
  return option_label(options, 0);
}

bool holds_decisions_pass(const json& intel) {
  return member(intel, "pass") == "decisions" && member(intel, "decisions").is_array();
}

}  // namespace

std::optional<std::string> architecture_pass_from_events(const tasks::EventList& events) {
  // Read from newest to oldest, so the latest start that names a pass decides. Starts in other
  // modes, such as "continue", are stepped over: start, continue gives "decisions", while start,
  // approve_initial, continue gives "full".
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (member(*it, "type") != "stage_agent_started" || member(*it, "stage") != "architecture") continue;
    const json& mode = member(*it, "mode");
    if (mode == "start") return "decisions";
    if (mode == "autonomous" || mode == "approve_initial") return "full";
  }
  return std::nullopt;
}

std::string build_approved_decisions_section(const json& intel) {
  std::string out = "## Approved Decisions\n";
  const json& decisions = member(intel, "decisions");
  const json& answers = member(intel, "answers");
  // A missing or mistyped list is worded the same way as an empty one.
  if (!decisions.is_array() || decisions.empty()) {
    out += "\n_The builder confirmed there are no open architecture decisions._\n";
    return out;
  }
  // Numbering follows the stored order from 1, so the second decision reads "2. ..." with its
  // "Decision:" line beneath.
  std::size_t number = 0;
  for (const auto& decision : decisions) {
    out += fill_template("\n{}. {}\n   Decision: {}\n",
                         {std::to_string(++number), util::trim_copy(string_or_empty(member(decision, "what"))),
                          decision_label(decision, answers)});
  }
  return out;
}

Result<StagePrompts> assemble_architecture_context(const fs::path& repo, std::string_view task_id,
                                                   std::string_view mode,
                                                   const std::optional<std::string>& worktree_block) {
  auto instructions = config::get_embedded_agent_prompt("architect");
  if (!instructions) return fail("No embedded agent prompt for 'architect'");
  const fs::path task_dir = prompt_task_dir(repo, task_id);
  auto task = load_task_title_and_body(task_dir, task_id);
  if (!task) return fail(task.error());
  const std::string existing = extract_section(task->body, "## Architecture").value_or("");
  // Unlike the task text, an unreadable state does not fail the call; each later use checks it and
  // goes without.
  auto state = tasks::read_state_json(task_dir);

  std::vector<std::string> sections;
  push_section(sections, build_project_profile_section(repo));
  push_section(sections, build_memory_section(repo, task_id, "architecture"));
  sections.push_back("## Task: " + task->title);
  if (std::string body = util::trim_copy(task->body); !body.empty()) sections.push_back("## Task Body\n" + body);
  push_section(sections, build_image_attachments_section(repo, task_id));
  if (state) {
    for (auto& section : prior_stage_content_sections("architecture", state->stage_content))
      sections.push_back(std::move(section));
  }

  if (mode == "approve_initial") {
    // Intel that is absent or no longer holds the decisions pass cannot supply the answers, so the
    // task's existing architecture text takes its place if there is any.
    if (state && state->architecture_intel && holds_decisions_pass(*state->architecture_intel))
      sections.push_back(build_approved_decisions_section(*state->architecture_intel));
    else if (!existing.empty())
      sections.push_back("## Approved Decisions\n" + existing);
    sections.push_back(fill_template(kFullPassApproval, {kFullPass}));
  } else if (mode == "autonomous") {
    sections.push_back(fill_template(kAutonomousArchitecture, {kFullPass}));
  } else if (mode == "continue") {
    std::optional<std::string> pass = state ? architecture_pass_from_events(state->events) : std::nullopt;
    // With no start event to go by, the text decides: a phases heading in the existing section
    // means the full pass was already written.
    if (!pass) pass = existing.find("### Implementation Phases") != std::string::npos ? "full" : "decisions";
    if (!existing.empty()) sections.push_back("## Current Architecture\n" + existing);
    // The feedback names the same pass whose instructions follow it, so the agent is not told to
    // switch.
    if (auto feedback = read_pending_changes_request(repo, task_id))
      sections.push_back(fill_template(kArchitecturePendingFeedback, {*feedback, *pass}));
    sections.push_back(std::string(*pass == "full" ? kFullPass : kDecisionsPass));
  } else {
    // Covers "start" and any mode not named above, so an unknown mode begins with the decisions
    // pass.
    sections.push_back(std::string(kDecisionsPass));
  }

  std::string kickoff = join_sections_with_trailers(sections, mode);
  // Appended after the trailers, so the worktree block is the last thing in the kickoff.
  if (worktree_block) kickoff += "\n\n" + *worktree_block;
  return StagePrompts{"## Agent Instructions\n" + std::string(*instructions), std::move(kickoff)};
}

}  // namespace quorvel::agents
