// The reviewer's report: checked, rendered as the canonical review Markdown into the "## Review"
// section through the stage-section writer, and stored typed in state.json.

#include <fmt/format.h>
#include <limits>

#include "mcp/taskmd_validator/json_members.hpp"
#include "mcp/taskmd_validator/review_payload.hpp"
#include "mcp/tools/args.hpp"
#include "mcp/tools/call.hpp"
#include "mcp/tools/content/review_markdown.hpp"
#include "mcp/tools/content/stage_content.hpp"
#include "mcp/tools/handlers.hpp"
#include "tasks/review_payload.hpp"
#include "tasks/state_json.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools {

namespace {

namespace validator = taskmd_validator;

// The refusal in change_annotations spells this number out in its text, so change both together.
constexpr std::size_t kMaxChangeAnnotations = 100;

// A missing member or one of another type reads as an empty list, so callers can loop without a
// check. The empty array is static because a reference to it is returned; otherwise the reference
// points into args.
const nlohmann::json& array_arg(const nlohmann::json& args, std::string_view key) {
  static const nlohmann::json kEmpty = nlohmann::json::array();
  const nlohmann::json* value = validator::member(args, key);
  return value && value->is_array() ? *value : kEmpty;
}

// A count the agent may send: a JSON integer in the 64-bit range, else -1 (not given).
std::int64_t count_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = validator::member(args, key);
  if (!value) return -1;
  // A negative integer that was sent, such as -5, passes through as it is and also counts as not
  // given, because the rendering tests for 0 or more.
  return validator::integer_value(*value).value_or(-1);
}

// Entries without a string "text" are skipped. Blank texts are kept here and thus stored; only the
// Markdown leaves them out.
std::vector<std::string> decision_texts(const nlohmann::json& args) {
  std::vector<std::string> texts;
  for (const nlohmann::json& item : array_arg(args, "decisions")) {
    if (auto text = validator::string_member(item, "text")) texts.emplace_back(*text);
  }
  return texts;
}

Result<std::vector<tasks::ReviewPayloadChangeAnnotation>> change_annotations(const nlohmann::json& args) {
  std::vector<tasks::ReviewPayloadChangeAnnotation> notes;
  for (const nlohmann::json& item : array_arg(args, "change_annotations")) {
    std::string file(util::trim(validator::string_member(item, "file").value_or("")));
    std::string note(util::trim(validator::string_member(item, "note").value_or("")));
    // Tested after trimming, so a note of spaces counts as missing. One such entry refuses the
    // whole submission instead of being dropped.
    if (file.empty() || note.empty())
      return fail("change_annotation_missing_field: every change_annotations entry needs a non-empty `file` and `note`");
    notes.push_back({std::move(file), std::move(note)});
  }
  // Each entry has either been added or ended the call by now, so the size is the number sent: 100
  // pass, 101 are refused.
  if (notes.size() > kMaxChangeAnnotations)
    return fail("change_annotations_over_cap: at most 100 change annotations are accepted");
  return notes;
}

// The submitted report with what the submission adds to it, as state.json keeps it.
tasks::ReviewPayload stored_report(tasks::ReviewPayload report, const content::ReviewCompletion& extra,
                                   std::int64_t revision,
                                   std::vector<tasks::ReviewPayloadChangeAnnotation> annotations) {
  // The report is a copy owned by this function, so its fields can be overwritten. A count that
  // was not given is stored with its negative value.
  report.files_reviewed_count = extra.files_reviewed;
  report.phases_reviewed_count = extra.phases_reviewed;
  report.decisions = extra.decisions;
  report.revision = revision;
  report.change_annotations = std::move(annotations);
  return report;
}

// "{VERDICT}: {first line of the summary, trimmed}".
std::string review_change_summary(std::string_view verdict, std::string_view summary) {
  // Without a line feed, find gives npos and substr takes the whole summary. The verdict "approve"
  // with "Good work" and a second line gives "APPROVE: Good work".
  const std::string_view first = summary.substr(0, summary.find('\n'));
  return fmt::format("{}: {}", content::verdict_display(verdict), util::trim(first));
}

}  // namespace

// Reads and checks the arguments, renders the document, writes it, and only then tells the
// frontend. A failure on the way returns early, so a refused report reaches neither the task's
// files nor the frontend.
ToolOutcome handle_submit_review(ToolCall& call) {
  const nlohmann::json& args = call.args();
  QV_TRY_ASSIGN(const std::string_view task_id, str_arg(args, "task_id"));
  QV_TRY_ASSIGN(const std::filesystem::path dir, get_task_dir(call.state(), task_id));
  QV_TRY_ASSIGN(const std::int64_t revision, int_arg(args, "revision"));
  QV_TRY_ASSIGN(const std::string_view verdict, str_arg(args, "verdict"));
  QV_TRY_ASSIGN(const std::string_view summary, str_arg(args, "summary"));
  content::ReviewCompletion completion{count_arg(args, "files_reviewed_count"),
                                       count_arg(args, "phases_reviewed_count"), {}};
  tasks::ReviewPayload payload = validator::read_submit_review_payload(args);
  completion.decisions = decision_texts(args);
  // Kept apart from the payload until the report is stored, as the rendered Markdown does not show
  // the annotations.
  QV_TRY_ASSIGN(auto annotations, change_annotations(args));

  // Checked before rendering, so that the renderer is given only reports the validator accepts.
  if (auto errors = validator::validate_submit_review_payload(payload); !errors.empty())
    return fail(validator::format_errors(errors));

  // Has to be rendered before the write below, because the callback moves the payload away.
  const std::string document =
      content::complete_review_markdown(content::render_canonical_review_markdown(payload), completion);
  const std::string change_summary = review_change_summary(verdict, summary);
  QV_TRY(content::update_stage_content_core(dir, "review", document, change_summary, revision,
                                            [&](tasks::StateJson& state) {
                                              // Runs inside the section writer, so the typed
                                              // report goes into the state which that call handles
                                              // along with the Markdown. It moves payload and
                                              // annotations out of the enclosing function, so it
                                              // can do its work only once and neither may be used
                                              // afterwards.
                                              state.review_payload = stored_report(std::move(payload), completion,
                                                                                   revision, std::move(annotations));
                                            }));

  // Sends the same document and summary that were written, so the frontend can show them without
  // reading the files.
  emit_to_frontend(call.app(), "mcp:stage-content-updated",
                   content::stage_content_event(task_id, "review", document, change_summary, revision));
  return text_content(fmt::format("Review submitted (revision {}): {}", revision, change_summary));
}

}  // namespace quorvel::mcp::tools
