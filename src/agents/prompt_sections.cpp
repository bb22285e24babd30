/*
 * Builds the Markdown sections of an agent's prompt from files in the project's .quorvel folder
 * and from loop-back and stage data handed in by the caller. A builder with nothing to show
 * returns nullopt or an empty list, and push_section drops the nullopt, so an absent section
 * leaves no gap. Unreadable optional files are treated as absent, while a task.md that exists but
 * can't be read or parsed is an error. join_sections_with_trailers belongs last, because it closes
 * the text with the fixed resume and tools instructions.
 */
#include "agents/prompt_sections.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "agents/prompt_template.hpp"
#include "memory/injection.hpp"
#include "observability/log.hpp"
#include "tasks/task_file.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/utf8.hpp"

namespace quorvel::agents {

// Only nullopt is dropped; a present but empty string is still pushed and would show up as an
// extra blank gap after joining.
void push_section(std::vector<std::string>& sections, std::optional<std::string> section) {
  if (section) sections.push_back(std::move(*section));
}

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAttachedImages = R"QV(## Attached Images

The builder attached the following images to this task. Use the Read tool to view them for visual context:

{})QV";

// The lone {} is the slot for kMidSessionParagraph, and build_first_action_on_resume_directive
// must pass exactly one value for it, an empty one included.
constexpr std::string_view kResumeDirective = R"QV(## First Action on Resume

When this session starts and you are ABOUT TO MUTATE the worktree (write files, run a build that produces artifacts, commit, etc.), your FIRST tool call MUST be `quorvel_work_resumed` with this task's id and an optional one-line `note` describing what you intend to do this turn. The server appends a `work_resumed` event to state.json that disarms any pending per-phase or stage Approve / Request changes affordance — without it, the builder can approve mid-flight against state you have just resumed editing and corrupt the lifecycle.

**Skip the call when this turn is read-only or a pure ack.** If you are only inspecting state, answering a question, re-arming a gate that is already correct, or otherwise about to exit without writing to the worktree, do NOT call `quorvel_work_resumed`. The disarm-then-re-arm dance produces a confusing UI flicker (buttons disappear and reappear with no actual change) and bloats the events log. The rule is intent-driven: call it when you are about to touch the worktree, skip it when you are not.

{}The disarm clears automatically when you next emit a `phase_awaiting_approval` (per-phase) or `stage_work_complete` (per-stage) event, so each call is good for one round of work.

The `stage` and `phase` fields on the event are derived server-side from state.json — do NOT pass them as arguments. Repeated calls within the same session are idempotent for gating; the gate consults the latest event.)QV";

// Ends with its own blank line because the slot in kResumeDirective sits directly before the next
// sentence; filled with nothing, the slot then leaves no stray gap.
constexpr std::string_view kMidSessionParagraph = R"QV(The same rule applies later in this same session: any time a NEW user message arrives AFTER you have armed an approval (called `quorvel_request_phase_approval` or `quorvel_request_review`) AND that message asks you to do work that will mutate the worktree, call `quorvel_work_resumed` BEFORE applying changes. The dangerous case is a free-form terminal nudge ("also update Z", "rename X to Y") — that path appends no `changes_requested` event, so without your `quorvel_work_resumed` call the buttons stay armed and the builder can click Approve against your in-flight edits.

)QV";

constexpr std::string_view kToolsNotice = R"QV(## quorvel Tools Are Always Available

The quorvel tools (`mcp__quorvel__*`, referred to throughout this prompt by their bare `quorvel_*` aliases) are provided by the quorvel MCP server and are ALWAYS available to you directly once that server connects. They are NOT deferred tools. Do NOT use `ToolSearch` to look them up — a `ToolSearch` with `select:quorvel_*` returns "No matching deferred tools found" because quorvel tools are never deferred. Just call them directly.

`ToolSearch` REMAINS the correct way to load the schemas of genuinely deferred built-in tools that the harness lists as deferred (for example `WebFetch` or `CronCreate`) — keep using it for those.

If a `quorvel_*` tool you need is not yet callable at session start, the quorvel MCP server is still connecting: wait briefly for it to finish rather than searching for the tool. A "No matching deferred tools found" result for a `quorvel_*` name is expected, not an error to act on.)QV";

// Compared without the dot and with case, so "shot.png" is listed and "shot.PNG" is not.
constexpr std::array<std::string_view, 6> kImageExtensions{"png", "jpg", "gif", "svg", "jpeg", "webp"};

using memory::MemoryFileLabel;

std::vector<MemoryFileLabel> memory_files_for_stage(std::string_view stage) {
  if (stage == "design") return {{"project-facts.md", "Facts"}, {"builder-preferences.md", "Preferences"}};
  if (stage == "implementation" || stage == "review" || stage == "release")
    return {{"project-facts.md", "Facts"},
            {"builder-preferences.md", "Preferences"},
            {"decisions.md", "Decisions"},
            {"workflows.md", "Workflows"},
            {"mistakes.md", "Mistakes"}};
  // Every other stage name lands here, unknown ones included, so a new stage gets these three
  // files until it is given a branch of its own.
  return {{"project-facts.md", "Facts"}, {"builder-preferences.md", "Preferences"}, {"decisions.md", "Decisions"}};
}

std::string actor_text(const tasks::LoopBackActor& actor) {
  if (actor.kind == tasks::LoopBackActor::Kind::Agent) return actor.agent_type + " agent";
  return "user";
}

}  // namespace

fs::path prompt_task_dir(const fs::path& repo, std::string_view task_id) {
  return repo / ".quorvel" / "tasks" / std::string(task_id);
}

// A missing task.md is no error: the task id stands in as the title and the body stays empty. A
// status check that fails for another reason takes the same way out.
Result<TaskTitleBody> load_task_title_and_body(const fs::path& task_dir, std::string_view task_id) {
  const fs::path path = task_dir / "task.md";
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return TaskTitleBody{std::string(task_id), {}};
  auto text = util::read_text_file(path);
  if (!text) return fail("Failed to read task.md for " + std::string(task_id) + ": " + text.error());
  auto parsed = tasks::parse_task_file(*text);
  if (!parsed) return fail(parsed.error());
  TaskTitleBody out;
  out.title = parsed->title.empty() ? std::string(task_id) : std::move(parsed->title);
  out.body = std::move(parsed->body);
  return out;
}

// The first line that starts with the heading decides, and the body runs to the next line starting
// with "## ". Deeper headings stay in the body, since "### " does not start with "## ": for "##
// Plan", the lines "## Plan", "step 1", "### Risks", "none", "## Notes" give "step 1\n###
// Risks\nnone". A section holding only white space counts as absent.
std::optional<std::string> extract_section(std::string_view content, std::string_view heading) {
  const auto lines = prompt_lines(content);
  auto start = std::find_if(lines.begin(), lines.end(), [&](std::string_view l) { return l.starts_with(heading); });
  if (start == lines.end()) return std::nullopt;
  std::string body;
  bool first = true;
  for (auto it = start + 1; it != lines.end() && !it->starts_with("## "); ++it) {
    if (!first) body += '\n';
    body += *it;
    first = false;
  }
  std::string trimmed = util::trim_copy(body);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The value is whatever follows the key on its line, so the colon belongs in `key`: with "title:"
// the line "title: Fix login" gives "Fix login", with "title" it would give ": Fix login". Quotes
// around a value are kept.
std::optional<std::string> extract_frontmatter_string_value(std::string_view content, std::string_view key) {
  // Trimming the end as well changes nothing: the closing "\n---" is never white space.
  content = util::trim(content);
  if (!content.starts_with("---")) return std::nullopt;
  content.remove_prefix(3);
  // The search starts right after the opening dashes, so the line break that ends the opening line
  // can also begin the closing marker, and an empty block is found at 0. For "---\ntitle: A\n---"
  // the rest is "\ntitle: A\n---" and `end` is 9.
  const auto end = content.find("\n---");
  if (end == std::string_view::npos) return std::nullopt;
  for (std::string_view line : prompt_lines(content.substr(0, end))) {
    line = util::trim(line);
    if (!line.starts_with(key)) continue;
    std::string_view value = util::trim(line.substr(key.size()));
    // The first line with the key settles the answer; a later line with the same key is not
    // consulted when this one is empty.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// The profile goes in as read, without trimming, so blank lines at its end carry over into the
// prompt.
std::optional<std::string> build_project_profile_section(const fs::path& repo) {
  auto text = util::read_text_file(repo / ".quorvel" / "project.md");
  if (!text) return std::nullopt;
  return "## Project Profile\n" + *text;
}

// A failed read costs the prompt its memory section but doesn't stop the prompt from being built;
// the warning is the only trace of it.
std::optional<std::string> build_memory_section(const fs::path& repo, std::string_view task_id,
                                                std::string_view stage) {
  auto section = memory::read_for_injection(repo, task_id, stage, memory_files_for_stage(stage));
  if (!section) {
    observability::log::warn("quorvel::memory", "[memory] read_for_injection failed; omitting section", {{"error", section.error()}});
    return std::nullopt;
  }
  return *section;
}

std::optional<std::string> build_image_attachments_section(const fs::path& repo, std::string_view task_id) {
  const fs::path dir = prompt_task_dir(repo, task_id) / "attachments";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> paths;
  // The agent reads what is listed with every permission it has: an attachment committed as a
  // link (or a linked folder) that leads out of the project is not listed.
  const util::QuorvelReadCheck inside(dir);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error midway ends the listing but keeps the paths collected so far.
    if (ec) break;
    const fs::path& entry = it->path();
    std::string ext = entry.extension().string();
    // extension() includes the dot, so fewer than two characters means no extension or a bare
    // trailing dot; past this check, erasing the dot leaves at least one character.
    if (ext.size() < 2) continue;
    ext.erase(0, 1);
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) == kImageExtensions.end()) continue;
    if (!inside(entry)) continue;
    std::error_code canon_ec;
    // Gives the agent an absolute path with links resolved, which works whatever its current
    // directory. An entry that can't be resolved is left out.
    fs::path canonical = fs::canonical(fs::absolute(entry, canon_ec), canon_ec);
    if (canon_ec) continue;
    std::string text = canonical.string();
    // The path becomes part of the prompt text, so a file name with other bytes would make the
    // whole prompt invalid UTF-8.
    if (!util::is_valid_utf8(text)) continue;
    paths.push_back(std::move(text));
  }
  if (paths.empty()) return std::nullopt;
  // Directory order is unspecified; sorting gives the same prompt for the same files.
  std::sort(paths.begin(), paths.end());
  std::string list;
  for (const auto& p : paths) {
    if (!list.empty()) list += '\n';
    list += "- `" + p + "`";
  }
  return fill_template(kAttachedImages, {list});
}

// Entries keep the order they are stored in. Each one brings its line break in front, so the
// section ends without one and joins evenly with its neighbours.
std::optional<std::string> build_loop_back_history_section(
    const std::optional<std::vector<tasks::LoopBackEntry>>& history) {
  if (!history || history->empty()) return std::nullopt;
  std::string out = "## Loop-Back History";
  for (const auto& entry : *history) {
    out += '\n';
    out += fill_template("- {} — from {} (actor: {}) — \"{}\"",
                         {entry.occurred_at, entry.from_stage, actor_text(entry.actor), entry.reason});
  }
  return out;
}

// Goes by the order of kStages, not of the map, and stops before the current stage: a stage at
// index 2 gets the outputs of stages 0 and 1, never its own. An unknown stage gets none, and blank
// outputs are skipped without an empty heading.
std::vector<std::string> prior_stage_content_sections(std::string_view stage,
                                                      const std::optional<tasks::StringMap>& stage_content) {
  std::vector<std::string> sections;
  if (!stage_content || stage_content->empty() || stage == "scope") return sections;
  const auto index = tasks::stage_index(stage);
  if (!index) return sections;
  for (std::size_t i = 0; i < *index; ++i) {
    const std::string name(tasks::kStages[i]);
    auto found = stage_content->find(name);
    if (found == stage_content->end()) continue;
    std::string_view value = util::trim(found->second);
    if (value.empty()) continue;
    std::string heading = name;
    // Plain ASCII arithmetic that relies on stage names starting with a lowercase letter: 'd' is
    // 100, less 97 plus 65 is 68, 'D', so "design" is headed "## Design Output".
    heading[0] = static_cast<char>(heading[0] - 'a' + 'A');
    sections.push_back("## " + heading + " Output\n" + std::string(value));
  }
  return sections;
}

// Walks the log from its newest event back, and the first completion or change request it meets
// decides. With stage_work_complete, changes_requested, decision in log order, the decision is
// passed over and the request's feedback returned; with changes_requested, stage_work_complete the
// request is already answered and the result is nullopt.
std::optional<std::string> read_pending_changes_request(const fs::path& repo, std::string_view task_id) {
  auto text = util::read_text_file(prompt_task_dir(repo, task_id) / "state.json");
  if (!text) return std::nullopt;
  // With exceptions off, broken JSON comes back as a discarded value, so a damaged state.json
  // reads as no pending request instead of throwing.
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto events = doc.find("events");
  if (events == doc.end() || !events->is_array()) return std::nullopt;
  for (auto it = events->rbegin(); it != events->rend(); ++it) {
    if (!it->is_object()) continue;
    auto type = it->find("type");
    if (type == it->end() || !type->is_string()) continue;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "stage_work_complete" || name == "revision_completed") return std::nullopt;
    if (name == "changes_requested") {
      auto feedback = it->find("feedback");
      // A newest request without string feedback ends the search; falling through would bring up
      // an older request as if it were current.
      if (feedback == it->end() || !feedback->is_string()) return std::nullopt;
      return feedback->get<std::string>();
    }
  }
  return std::nullopt;
}

// Only the exact mode "autonomous" leaves the mid-session paragraph out; any other string keeps
// it.
std::string build_first_action_on_resume_directive(std::string_view mode) {
  return fill_template(kResumeDirective, {mode == "autonomous" ? std::string_view{} : kMidSessionParagraph});
}

// The view refers to a constant with static lifetime, so callers may hold on to it.
std::string_view tools_notice() { return kToolsNotice; }

// Sections "A" and "B" give "A\n\nB\n\n", the directive, "\n\n" and the notice. The trailers are
// added here, so callers must not put them in `sections` too.
std::string join_sections_with_trailers(const std::vector<std::string>& sections, std::string_view mode) {
  std::string out = join_texts(sections, "\n\n");
  out += "\n\n";
  out += build_first_action_on_resume_directive(mode);
  out += "\n\n";
  out += tools_notice();
  return out;
}

}  // namespace quorvel::agents
