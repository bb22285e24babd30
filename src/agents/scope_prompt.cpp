/*
 * Assembles what a scope agent is started with: its embedded instructions and a context made of
 * text sections in a fixed order. assemble_scope_context gathers the project, memory, parent and
 * task sections, then the mode picks the closing part: full scope after approval, changes to an
 * existing scope, or a first pass. Sections without content are mostly dropped rather than treated
 * as errors; only missing instructions or an unloadable task make it fail. The parent section has
 * its own size limit, and scope_pass_from_events separately derives the current pass from the
 * event list.
 */
#include "agents/scope_prompt.hpp"

#include <system_error>
#include <vector>

#include "agents/event_digests.hpp"
#include "agents/prompt_sections.hpp"
#include "agents/prompt_template.hpp"
#include "config/agent_prompts.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_ids.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Here and in the templates below, fill_template replaces each `{}` with the caller's values in
// order, so rewording a text must keep the number and order of its placeholders.
constexpr std::string_view kBuildersBrief = R"QV(## Builder's Brief
{}

Use this as your primary input for scoping.)QV";

// Takes the parent's id first and its title second.
constexpr std::string_view kFollowUpIntro = R"QV(This task is a follow-up to `{}` — "{}". The original task is already completed; the sections below summarise what was built so you can scope the new increment without restarting from scratch.)QV";

constexpr std::string_view kParentLoopBack = R"QV(### Parent Loop-Back History
{} loop-back(s) on the parent task. Detail:

{})QV";

// Starts with two line breaks, which set the note apart from the cut text and count towards the
// limit as well.
constexpr std::string_view kTruncationNote = R"QV(

... (truncated, see {}/task.md for full content))QV";

constexpr std::string_view kIntentApproved = R"QV(The builder has approved your initial intent check. Proceed directly to producing the full scope as revision 2, calling `quorvel_update_scope` once with the complete 10-section scope, then `quorvel_set_workflow` to classify the workflow, then `quorvel_log_decision` for any material decisions, then `quorvel_request_review` with a summary. Do not ask further clarifying questions — the builder has already greenlit the intent check above.
If you discover references to external issues (e.g., Linear IDs like QRV-123, GitHub issue URLs, JIRA keys) in the approved intent check or during research, use `quorvel_link_issue` to link them to this task.
Use ONLY quorvel_update_scope for scope writes. Do NOT use Edit or Write on any files.)QV";

constexpr std::string_view kScopePendingFeedback = R"QV(## Pending Feedback to Apply
{}

Apply this feedback now: update the scope via `quorvel_update_scope` (increment the revision), then call `quorvel_request_review` to re-arm the approve button. Do not ask further clarifying questions — the feedback above is the directive.)QV";

constexpr std::string_view kRefineScope = R"QV(The scope above was previously generated. The builder wants to refine it.
Ask what changes they want to make, then apply updates via quorvel_update_scope.
Preserve the existing structure — only change what the builder requests.
If the changes affect the workflow classification, call quorvel_set_workflow.
If you discover references to external issues (e.g., Linear IDs like QRV-123, GitHub issue URLs, JIRA keys) in the story brief or during research, use `quorvel_link_issue` to link them to this task.
Use ONLY quorvel_update_scope for scope writes. Do NOT use Edit or Write on any files.)QV";

// The placeholder sits directly before step 1 and takes either the fetch step or nothing. The
// inserted text therefore has to end with a line break, or step 1 would run on from its last line.
constexpr std::string_view kInteractiveWorkflow = R"QV(## Workflow

You MUST follow this exact sequence:

{}1. Push Intent Check (revision 1) via quorvel_update_scope — sections: What We're Building, Expected Outcome, Out of Scope
2. Immediately call quorvel_request_review with a one-line summary of the intent check. This is mandatory — it surfaces the "Approve Initial Scope" button in the UI so the builder can greenlight the intent in one click. Do NOT skip this step. Do NOT wait to ask the builder before calling it.
3. STOP and WAIT for the builder's response. The builder may either click "Approve Initial Scope" in the UI (you will be respawned in approve_initial mode — see below) OR reply in the terminal with feedback or a 'go'-style confirmation. Both paths are valid; do not proceed to the full scope until one of them happens.
4. If the builder provides changes/feedback in the terminal → update the Intent Check via quorvel_update_scope (incrementing the revision), then call quorvel_request_review again to re-arm the approve button, then go back to step 3.
NEVER assume the builder is done. Always re-arm review after incorporating feedback.
5. Only when the builder explicitly confirms in the terminal ('go', 'yes', 'looks good', 'proceed', 'ship it'):
→ Explore the codebase, then push Full Scope (full 10-section scope) via quorvel_update_scope
6. Call quorvel_set_workflow to classify the task workflow
7. Log decisions via quorvel_log_decision (needsDesign, needsArchitecture, and totalPhases are derived automatically)
8. Call quorvel_request_review with a summary of the full scope so the builder can approve and advance.

Note: if the builder approves the Intent Check via the UI button, your process is killed and a new scope agent is spawned in `approve_initial` mode with a different prompt that takes you straight to the full scope — you will not need to handle that path here.

If you discover references to external issues (e.g., Linear IDs like QRV-123, GitHub issue URLs, JIRA keys) in the story brief or during research, use `quorvel_link_issue` to link them to this task.

Use ONLY quorvel_update_scope for scope writes. Do NOT use Edit or Write on any files.)QV";

constexpr std::string_view kSinglePassWorkflow = R"QV(## Workflow

You MUST follow this exact sequence:

{}1. Explore the codebase to understand the project context
2. Push Full Scope (all 10 sections) via quorvel_update_scope in a single pass — no Intent Check, no waiting
3. Call quorvel_set_workflow to classify the task workflow
4. Log decisions via quorvel_log_decision
5. Call quorvel_request_review with a summary of the scope

If you discover references to external issues (e.g., Linear IDs like QRV-123, GitHub issue URLs, JIRA keys) in the story brief or during research, use `quorvel_link_issue` to link them to this task.

Use ONLY quorvel_update_scope for scope writes. Do NOT use Edit or Write on any files.
Do NOT ask questions or wait for builder input — produce the complete scope autonomously.)QV";

// An imported task fetches its issue first; the two modes differ only in what follows when that fails.
constexpr std::string_view kFetchStep = R"QV(0. **FETCH EXTERNAL ISSUE DATA FIRST** — Extract source_system, source_id, and source_url from the `**Imported Issue**` metadata in the Story Brief, then:
a. **Try installed MCP servers first** — look for a matching MCP server:
- linear → use `linear-mcp` tools (e.g., `get_issue`)
- github-issues → use `github-mcp` tools if available
- jira → use JIRA MCP tools if available
- gitlab-issues → use GitLab MCP tools if available
b. **If no matching MCP server or it fails** → call `quorvel_fetch_external_issue` with the source_system, source_id, and source_url. This runs CLI tools (gh, glab, linear, jira) server-side.
)QV";
// Appended straight to kFetchStep, whose list stops at b, so it has to begin with item c.
constexpr std::string_view kInteractiveFetchFallback = R"QV(c. **If both fail** → ask the builder to provide the issue details.
After fetching, check if the issue is relevant to this project (compare against the project profile). If clearly unrelated, ask the builder before proceeding.
)QV";
constexpr std::string_view kSinglePassFetchFallback = R"QV(c. **If both fail** → proceed with best-effort scoping from the available context.
)QV";

// Counted in characters as walk_chars counts them, not in bytes, and it includes the truncation
// note.
constexpr std::size_t kParentBlockLimit = 8000;

// Walks at most `limit` Unicode scalar values: the bytes they take and how many there were.
std::pair<std::size_t, std::size_t> walk_chars(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  std::size_t seen = 0;
  for (; seen < limit && pos < text.size(); ++seen) {
    char32_t cp = 0;
    const std::size_t len = util::decode_utf8(text, pos, cp);
    // A decoded length of 0 still moves on by one byte and counts as one character, so the loop
    // cannot stall on malformed input.
    pos += len == 0 ? 1 : len;
  }
  return {pos, seen};
}

// With npos as the limit, the end of the text is what stops the walk.
std::size_t char_count(std::string_view text) { return walk_chars(text, std::string_view::npos).second; }

// Keeps the parent block within the limit, ending it with a note where the rest can be read.
std::string limit_parent_block(std::string block, std::string_view parent_id) {
  if (char_count(block) <= kParentBlockLimit) return block;
  const std::string note = fill_template(kTruncationNote, {parent_id});
  const std::size_t note_chars = char_count(note);
  // A note that fills the limit by itself is returned alone. This also keeps the unsigned
  // subtraction below from wrapping.
  if (note_chars >= kParentBlockLimit) return note;
  // Cuts at the byte offset where a character ends, so a multi-byte character is not split. With a
  // 12-character parent id the note takes 60 characters, which leaves 7,940 for the block.
  block.resize(walk_chars(block, kParentBlockLimit - note_chars).first);
  return block + note;
}

// The body's lines after the leading blank lines and title lines.
std::string body_without_title(std::string_view body) {
  const auto lines = prompt_lines(body);
  std::size_t first = 0;
  while (first < lines.size()) {
    const std::string_view trimmed = util::trim(lines[first]);
    // The space in "# " matters: a "## " heading ends the skipping. From "# A", a blank line, "##
    // B" and "text", the last two lines are kept; a title line further down stays too.
    if (!trimmed.empty() && !trimmed.starts_with("# ")) break;
    ++first;
  }
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

// Blank text gives none, so a heading does not appear with nothing under it.
std::optional<std::string> trimmed_section(std::string_view heading, std::string_view text) {
  const std::string_view trimmed = util::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(heading) + "\n" + std::string(trimmed);
}

enum class ScopeWorkflow { Interactive, SinglePass };

// The workflow part of the initial (interactive) and autonomous (single-pass) modes.
void push_first_pass(std::vector<std::string>& sections, const std::optional<std::string>& story_brief,
                     std::string_view body, ScopeWorkflow workflow) {
  const bool interactive = workflow == ScopeWorkflow::Interactive;
  // A story brief has already been added by assemble_scope_context. Without one the body takes its
  // place as the agent's input, and a fixed sentence stands in when the body is empty too.
  if (!story_brief) {
    std::string rest = util::trim_copy(body_without_title(body));
    sections.push_back(rest.empty() ? std::string("New task. Generate scope from the title and project context.")
                                    : std::move(rest));
  }
  // The marker counts only inside the story brief, since that is where the fetch step tells the
  // agent to look for the source fields.
  const bool imported = story_brief && story_brief->find("**Imported Issue**") != std::string::npos;
  const std::string fetch =
      imported ? std::string(kFetchStep).append(interactive ? kInteractiveFetchFallback : kSinglePassFetchFallback) : "";
  sections.push_back(fill_template(interactive ? kInteractiveWorkflow : kSinglePassWorkflow, {fetch}));
}

}  // namespace

// Walks from the newest event back and lets the first scope start with a recognised mode decide.
// Other modes, such as "continue", are passed over, so a continued session keeps the pass it
// continues: start, approve_initial, continue gives "full", while start, continue gives "initial".
// Entries with missing or non-string fields are skipped.
std::optional<std::string> scope_pass_from_events(const tasks::EventList& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (!it->is_object()) continue;
    auto type = it->find("type");
    auto stage = it->find("stage");
    auto mode = it->find("mode");
    if (type == it->end() || !type->is_string() || *type != "stage_agent_started") continue;
    if (stage == it->end() || !stage->is_string() || *stage != "scope") continue;
    if (mode == it->end() || !mode->is_string()) continue;
    if (*mode == "start") return "initial";
    if (*mode == "autonomous" || *mode == "approve_initial") return "full";
  }
  return std::nullopt;
}

// Collects whatever can still be read of the parent and leaves out the rest; only a missing folder
// or an invalid id replaces the whole section with a short notice.
std::string build_parent_task_context_section(const fs::path& repo, std::string_view parent_id) {
  const fs::path dir = prompt_task_dir(repo, parent_id);
  // Passing an error_code keeps is_directory from throwing; a lookup that fails counts as no
  // directory.
  std::error_code ec;
  // An id that is not a task id never names a directory outside the task folder.
  if (!tasks::validate_task_id(parent_id) || !fs::is_directory(dir, ec))
    return fill_template("## Parent Task Context\n(parent task `{}` no longer exists)", {parent_id});

  std::string title;
  std::string body;
  if (auto text = util::read_text_file(dir / "task.md")) {
    if (auto parsed = tasks::parse_task_file(*text)) {
      title = parsed->title;
      body = parsed->body;
    }
  }
  // Covers a task.md that could not be read or parsed as well as an empty title, so the
  // introduction still names the parent by its id.
  if (title.empty()) title = std::string(parent_id);

  std::vector<std::string> lines;
  lines.push_back("## Parent Task Context");
  lines.push_back(fill_template(kFollowUpIntro, {parent_id, title}));
  lines.push_back("**Parent title:** " + title);
  if (auto brief = extract_section(body, "## Story Brief")) lines.push_back("### Parent Story Brief\n" + *brief);
  // Read independently of task.md: if it fails, only the final scope, the decisions and the
  // loop-back history are lost.
  if (auto state = tasks::read_state_json(dir)) {
    if (state->stage_content) {
      auto scope = state->stage_content->find("scope");
      if (scope != state->stage_content->end()) push_section(lines, trimmed_section("### Parent Final Scope", scope->second));
    }
    const std::vector<std::string> decisions = render_decision_lines(state->events);
    if (!decisions.empty()) lines.push_back("### Parent Decisions Logged\n" + join_texts(decisions, "\n"));
    // The count is read by dereferencing loop_back_history, which relies on a history text being
    // returned only when that list is present.
    if (auto history = build_loop_back_history_section(state->loop_back_history))
      lines.push_back(fill_template(kParentLoopBack, {std::to_string(state->loop_back_history->size()), *history}));
  }
  // The limit applies to the joined text and cuts from the end, so the loop-back history is
  // shortened first, then the decisions, while the introduction and title come last.
  return limit_parent_block(join_texts(lines, "\n\n"), parent_id);
}

// The order of the pushes is the order in the prompt: background first, then the brief and the
// title, and last the directive for the mode.
Result<StagePrompts> assemble_scope_context(const fs::path& repo, std::string_view task_id, std::string_view mode) {
  auto instructions = config::get_embedded_agent_prompt("product-manager");
  if (!instructions) return fail("No embedded agent prompt for 'product-manager'");
  const fs::path task_dir = prompt_task_dir(repo, task_id);
  auto task = load_task_title_and_body(task_dir, task_id);
  if (!task) return fail(task.error());
  const std::optional<std::string> story_brief = extract_section(task->body, "## Story Brief");

  std::vector<std::string> sections;
  push_section(sections, build_project_profile_section(repo));
  push_section(sections, build_memory_section(repo, task_id, "scope"));
  // An unreadable state.json, or an absent or empty follows_from, simply means no parent section.
  if (auto state = tasks::read_state_json(task_dir); state && state->follows_from && !state->follows_from->empty())
    sections.push_back(build_parent_task_context_section(repo, *state->follows_from));
  if (story_brief) sections.push_back(fill_template(kBuildersBrief, {*story_brief}));
  sections.push_back("## Task: " + task->title);
  push_section(sections, build_image_attachments_section(repo, task_id));

  // In this mode and in "continue" the task's body is quoted as the existing scope text, under a
  // heading that tells the agent how to take it.
  if (mode == "approve_initial") {
    push_section(sections, trimmed_section("## Approved Intent Check", task->body));
    sections.push_back(std::string(kIntentApproved));
  } else if (mode == "continue") {
    push_section(sections, trimmed_section("## Current Scope", task->body));
    // The two closings exclude each other: pending feedback is to be applied without questions,
    // whereas the refine text has the agent ask what should change.
    if (auto feedback = read_pending_changes_request(repo, task_id))
      sections.push_back(fill_template(kScopePendingFeedback, {*feedback}));
    else
      sections.push_back(std::string(kRefineScope));
  } else {
    // Any mode not handled above ends up here, and all but "autonomous" get the interactive
    // workflow, which waits for the builder.
    push_first_pass(sections, story_brief, task->body,
                    mode == "autonomous" ? ScopeWorkflow::SinglePass : ScopeWorkflow::Interactive);
  }

  return StagePrompts{"## Agent Instructions\n" + std::string(*instructions), join_sections_with_trailers(sections, mode)};
}

}  // namespace quorvel::agents
