/*
 * Changes one phase of a task's plan and keeps task.md and the task's state record in step. The
 * handler turns tool arguments into an amendment; the core checks it, edits the parsed phase
 * blocks, renumbers them, rebuilds both plan sections and validates the resulting body, all in
 * memory. After that it adjusts the record: the open approval gate, the phase count, then two
 * events describing the change. One call at the end writes both files, so an earlier refusal
 * leaves them untouched. Amendments number phases from 1, while the record's current phase and its
 * gate events count from 0.
 */
#include "mcp/tools/content/phase_amend.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

#include "mcp/taskmd_validator/stage_content.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/content/sections.hpp"
#include "mcp/tools/handlers.hpp"
#include "tasks/derive.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_files.hpp"
#include "tasks/task_ids.hpp"
#include "util/utf8.hpp"
#include "workflow/drift.hpp"

namespace quorvel::mcp::tools {

namespace content {

namespace fs = std::filesystem;
namespace validator = taskmd_validator;

namespace {

// The new block of an add or replace: present, parsed, and numbered as the phase it takes.
Result<ImplPhaseBlock> submitted_block(const PhasePlanAmendment& a, std::string_view mismatch_tail) {
  const std::string_view op = to_string(a.operation);
  if (!a.phase_content)
    return fail(fmt::format("Missing required argument: phase_content (required for operation '{}').", op));
  QV_TRY_ASSIGN(ImplPhaseBlock block, parse_single_phase_block(*a.phase_content));
  // The heading number has to be checked now, because the later renumbering overwrites it by
  // position and would hide that the agent meant another phase.
  if (block.number != a.phase_number)
    return fail(fmt::format("phase_content heading '### Phase {}:' does not match phase_number={}. {}'### Phase {}:'{}",
                            block.number, a.phase_number,
                            a.operation == PhasePlanOperation::Add ? "The provided block must start with "
                                                                   : "The replacement block must start with ",
                            a.phase_number, mismatch_tail));
  return block;
}

// The plan after the operation, before renumbering.
Result<std::vector<ImplPhaseBlock>> apply_operation(PhasePlan plan, const PhasePlanAmendment& a) {
  // The blocks are moved out of the plan, so a caller that needs other parts of it must copy them
  // first, as amend_phase_plan_core does with the outcomes.
  std::vector<ImplPhaseBlock> blocks = std::move(plan.blocks);
  const auto n = static_cast<std::uint64_t>(blocks.size());
  // Turns the 1-based number into an index. A number of 0 would wrap round to a huge index, which
  // is why the core refuses it before calling.
  const std::size_t p = a.phase_number - 1;
  switch (a.operation) {
    case PhasePlanOperation::Add: {
      // One past the end is allowed and appends: with 3 phases, 4 is accepted and 5 refused.
      if (a.phase_number > n + 1)
        return fail(fmt::format("Invalid phase_number {} for add: must be between 1 and {} (existing total + 1). "
                                "Inserting past that leaves a numbering gap.",
                                a.phase_number, n + 1));
      // Without the section there is nowhere to put the block: accepting the call would report a
      // phase that task.md never gets.
      if (!plan.has_phases_section)
        return fail(fmt::format("Cannot add phase {}: task.md has no \"## Implementation Phases\" section. Write "
                                "the phase plan with quorvel_update_scope first.",
                                a.phase_number));
      QV_TRY_ASSIGN(ImplPhaseBlock block, submitted_block(a, " to keep renumbering deterministic."));
      // Inserts before the block that now holds this place: adding X as phase 2 to A, B, C gives
      // A, X, B, C. The blocks behind it keep their old numbers until the caller renumbers them.
      blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(p), std::move(block));
      break;
    }
    case PhasePlanOperation::Replace: {
      if (a.phase_number > n)
        return fail(fmt::format("Invalid phase_number {} for replace: only {} phase(s) currently exist.",
                                a.phase_number, n));
      QV_TRY_ASSIGN(ImplPhaseBlock block, submitted_block(a, "."));
      blocks[p] = std::move(block);
      break;
    }
    case PhasePlanOperation::Remove:
      if (a.phase_number > n)
        return fail(fmt::format("Invalid phase_number {} for remove: only {} phase(s) currently exist.",
                                a.phase_number, n));
      // Removing the only phase is not refused here and leaves an empty list; the resulting body
      // still has to pass the validator.
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(p));
      break;
  }
  return blocks;
}

// Keeps an open approval gate of the current phase C on the same phase after the amendment.
void apply_gate_rules(tasks::StateJson& state, const PhasePlanAmendment& a, const std::vector<ImplPhaseBlock>& blocks,
                      std::string_view now) {
  const std::uint32_t c = state.phase;
  // Without an open gate nothing is changed here, neither the events nor state.phase.
  if (tasks::derive_current_phase_status(state.events, c) != tasks::PhaseStatus::AwaitingApproval) return;
  const std::uint32_t p = a.phase_number - 1;
  const auto total = static_cast<std::uint32_t>(blocks.size());
  switch (a.operation) {
    case PhasePlanOperation::Add:
      // A phase added at the current place pushes the waiting one down as well, hence the
      // equality. With c at 2, adding phase 3 gives p = 2, and both the gate and state.phase move
      // to 3.
      if (p <= c) {
        renumber_open_awaiting_gate(state.events, c, c + 1);
        state.phase = c + 1;
      }
      break;
    case PhasePlanOperation::Replace:
      // The open approval was asked for the old content, so a new gate event is appended with the
      // new title and a new snapshot. The number stays the same.
      if (p == c) rearm_awaiting_gate(state.events, c, c < blocks.size() ? blocks[c].title : "", state.worktree_path, now);
      break;
    case PhasePlanOperation::Remove:
      if (p == c) {
        drop_open_awaiting_gate(state.events, c, now);
        // The phase after the removed one slides into its place, so c itself stays right. total is
        // already the count after removal: taking the last of 3 phases gives c = 2 and total = 2,
        // one past the last index.
        state.phase = std::min(total, c);
      } else if (p < c) {
        // An earlier phase went away, so the waiting one moves up: with c at 2, removing phase 1
        // makes it 1. As p < c, c is at least 1 and the subtraction cannot wrap.
        renumber_open_awaiting_gate(state.events, c, c - 1);
        state.phase = c - 1;
      }
      break;
  }
}

}  // namespace

void rearm_awaiting_gate(tasks::EventList& events, std::uint32_t phase, std::string_view phase_title,
                         const std::optional<std::string>& worktree_path, std::string_view timestamp) {
  nlohmann::json event{{"type", "phase_awaiting_approval"},
                       {"phase", phase},
                       {"phase_title", std::string(phase_title)},
                       {"timestamp", std::string(timestamp)}};
  // The snapshot has to be attached before the event is moved into the list.
  workflow::attach_worktree_snapshot_to_event(event, worktree_path);
  events.push_back(std::move(event));
}

void drop_open_awaiting_gate(tasks::EventList& events, std::uint32_t phase, std::string_view timestamp) {
  // The gate event itself stays in the history; this later event is what ends the wait.
  events.push_back(nlohmann::json{{"type", "work_resumed"},
                                  {"stage", "implementation"},
                                  {"phase", phase},
                                  {"note", "phase removed by amend_phase_plan \u2014 pending gate dropped"},
                                  {"timestamp", std::string(timestamp)}});
}

void renumber_open_awaiting_gate(tasks::EventList& events, std::uint32_t old_phase, std::uint32_t new_phase) {
  // Searches from the newest event and stops at the first match, so earlier gates of the same
  // phase, already part of the history, keep their number. Without a match nothing changes.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (tasks::event_has_type(*it, "phase_awaiting_approval") && tasks::event_is_for_phase(*it, old_phase)) {
      (*it)["phase"] = new_phase;
      return;
    }
  }
}

Result<std::uint32_t> amend_phase_plan_core(const fs::path& task_dir, const PhasePlanAmendment& a) {
  if (util::trim(a.rationale).empty())
    return fail("Missing required argument: rationale. Pass a non-empty explanation of why the amendment is sound.");
  if (util::trim(a.builder_request_quote).empty())
    return fail("Missing required argument: builder_request_quote. Pass the literal text of the builder's request "
                "that motivated this amendment.");
  // A blank outcome counts as missing. Only an add demands one; for a replace or remove the
  // optional is handed to compute_amended_outcomes as it came.
  const bool has_outcome = a.phase_outcome && !util::trim(*a.phase_outcome).empty();
  if (a.operation == PhasePlanOperation::Add && !has_outcome)
    return fail("Missing required argument: phase_outcome (required for operation 'add'). Pass 1-2 sentences in "
                "plain language describing who benefits and what changes for the user \u2014 no file paths, no "
                "jargon.");
  // The tool handler refuses 0 too, but this function is declared in the header and can be called
  // without it, and the index arithmetic further on relies on a number of at least 1.
  if (a.phase_number == 0) return fail("Invalid phase_number: must be >= 1 (phase numbers are 1-indexed).");

  QV_TRY_ASSIGN(const std::string text, tasks::read_task_md(task_dir));
  QV_TRY_ASSIGN(tasks::ParsedTaskFile parsed, tasks::parse_task_file(text));
  PhasePlan plan = read_phase_plan(parsed.body);
  // Copied before the plan is moved into apply_operation on the next line.
  const std::vector<OutcomeBullet> old_outcomes = plan.outcomes;
  QV_TRY_ASSIGN(std::vector<ImplPhaseBlock> blocks, apply_operation(std::move(plan), a));
  // Has to come before the outcomes are computed and the blocks rendered, since both use these
  // blocks. After removing phase 2 of 3 they still carry 1 and 3 until this makes them 1 and 2.
  renumber_phase_blocks(blocks);
  const auto total = static_cast<std::uint32_t>(blocks.size());
  const std::vector<OutcomeBullet> outcomes =
      compute_amended_outcomes(old_outcomes, a.operation, a.phase_number, blocks, a.phase_outcome);

  std::string body = replace_section_body(parsed.body, kPhasesHeading, render_phase_blocks(blocks));
  // Works on the body returned by the first replacement; starting again from parsed.body would
  // lose the new phases section.
  body = replace_section_body(body, kOutcomesHeading, render_outcome_bullets(outcomes));

  // A failed read is not reported yet. Validation runs first, with needs_architecture left
  // unknown, so faults in the plan are named before trouble with the record.
  Result<tasks::StateJson> record = tasks::read_state_json(task_dir);
  const validator::StageValidationContext context{std::nullopt,
                                                  record ? record->needs_architecture : std::optional<bool>()};
  // The entire body is validated, not just the two rewritten sections, so an amendment can also be
  // refused for a fault elsewhere in task.md.
  if (auto errors = validator::validate_stage_content("scope", body, context); !errors.empty())
    return fail(validator::format_errors(errors));

  parsed.frontmatter.quorvel.total_phases = total;
  // The record is changed before either file is written: both go together (write_task_files),
  // so that a kill between them never leaves the plan and the record's phase count apart.
  if (!record) return fail(record.error());
  tasks::StateJson& state = *record;
  const std::string now = tasks::now_timestamp();
  state.updated_at = now;
  // Needs state.phase as it was before the amendment, but the blocks as they are after it.
  apply_gate_rules(state, a, blocks, now);
  state.total_phases = total;

  const std::string_view op = to_string(a.operation);
  state.events.push_back(nlohmann::json{{"type", "phase_plan_amended"},
                                        {"timestamp", now},
                                        {"operation", op},
                                        {"phase_number", a.phase_number},
                                        {"new_total_phases", total},
                                        {"rationale", a.rationale},
                                        {"builder_request_quote", a.builder_request_quote}});
  nlohmann::json decision{{"type", "decision"},
                          {"timestamp", now},
                          {"decision", fmt::format("Phase plan amended ({} phase {})", op, a.phase_number)},
                          {"rationale", a.rationale},
                          {"alternatives_considered", nlohmann::json::array()},
                          {"builder_request_quote", a.builder_request_quote}};
  // A removed phase's number may no longer exist, so it is capped at the new total: removing phase
  // 4 of 4 records 3, while removing phase 2 of 4 records 2. When no phase is left, the key is
  // omitted.
  if (a.operation != PhasePlanOperation::Remove)
    decision["phase"] = a.phase_number;
  else if (total > 0)
    decision["phase"] = std::min(total, a.phase_number);
  state.events.push_back(std::move(decision));

  QV_TRY(tasks::write_task_files(task_dir, tasks::render_task_md(parsed.frontmatter, body), state));
  return total;
}

}  // namespace content

namespace {

// Operation names match exactly, without trimming or case folding.
Result<content::PhasePlanOperation> read_operation(const nlohmann::json& args) {
  QV_TRY_ASSIGN(const std::string_view op, str_arg(args, "operation"));
  if (op == "add") return content::PhasePlanOperation::Add;
  if (op == "replace") return content::PhasePlanOperation::Replace;
  if (op == "remove") return content::PhasePlanOperation::Remove;
  return fail(fmt::format("Invalid operation '{}': must be one of 'add', 'replace', 'remove'", op));
}

Result<std::uint32_t> read_phase_number(const nlohmann::json& args) {
  // Read as a signed 64-bit number so that bad values can be refused before the narrowing cast,
  // which would turn -1 into 4294967295.
  QV_TRY_ASSIGN(const std::int64_t n, int_arg(args, "phase_number"));
  if (n <= 0) return fail("Invalid phase_number: must be >= 1 (phase numbers are 1-indexed).");
  if (n > std::numeric_limits<std::uint32_t>::max())
    return fail("Invalid phase_number: value out of range for a phase number.");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

ToolOutcome handle_amend_phase_plan(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  content::PhasePlanAmendment a;
  QV_TRY_ASSIGN(a.operation, read_operation(args));
  QV_TRY_ASSIGN(a.phase_number, read_phase_number(args));
  // Passed on as an optional, because whether it is required depends on the operation;
  // submitted_block refuses its absence for add and replace.
  a.phase_content = opt_str_arg(args, "phase_content");
  QV_TRY_ASSIGN(a.rationale, str_arg(args, "rationale"));
  QV_TRY_ASSIGN(a.builder_request_quote, str_arg(args, "builder_request_quote"));
  a.phase_outcome = opt_str_arg(args, "phase_outcome");
  QV_TRY_ASSIGN(const std::filesystem::path dir, get_task_dir(call.state(), task_id));

  // The frontend event and the reply below are reached only once both files have been written.
  QV_TRY_ASSIGN(const std::uint32_t total, content::amend_phase_plan_core(dir, a));
  const std::string_view op = content::to_string(a.operation);
  emit_to_frontend(call.app(), "mcp:scope-updated",
                   nlohmann::json{{"taskId", std::string(task_id)},
                                  {"operation", op},
                                  {"phaseNumber", a.phase_number},
                                  {"newTotalPhases", total},
                                  {"rationale", a.rationale},
                                  {"builderRequestQuote", a.builder_request_quote}});
  return text_content(fmt::format("Phase plan amended ({} phase {}); total_phases now {}.", op, a.phase_number, total));
}

}  // namespace quorvel::mcp::tools
