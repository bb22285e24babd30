/*
 * Turns one agent request into a single store change and the reply text. apply tests its cases in
 * a fixed order: archive first, which needs no content, then update, supersede and finally insert,
 * the one case that needs a category. It does not call check_exclusive itself, so that test
 * belongs before it; with two ids present, the earlier case would win silently.
 */
#include "memory/remember.hpp"

#include <cmath>

#include "memory/migrator.hpp"
#include "memory/store.hpp"
#include "util/decimal.hpp"
#include "util/utf8.hpp"

namespace quorvel::memory::remember {

namespace {

// One decimal, as the agent gave it (7 shows as 7.0).
std::string one_decimal(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return util::fixed_decimals(value, 1);
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t max) {
  std::size_t end = 0;
  while (end < text.size()) {
    char32_t c = 0;
    std::size_t len = util::decode_utf8(text, end, c);
    // An undecodable byte counts as one character, so the loop still moves forward instead of
    // spinning on it.
    if (len == 0) len = 1;
    if (end + len > max) break;
    end += len;
  }
  return text.substr(0, end);
}

}  // namespace

Status check_exclusive(const RememberRequest& r) {
  if (int(r.update_id.has_value()) + int(r.supersedes.has_value()) + int(r.archive_id.has_value()) > 1)
    return fail("update_id, supersedes, and archive_id are mutually exclusive \xE2\x80\x94 pass at most one.");
  return ok();
}

std::pair<std::string, std::string> summary_and_body(std::string_view content) {
  if (auto bold = migrator::extract_bold_prefix(content)) {
    std::string_view body = util::trim_start(bold->second);
    if (body.starts_with("--")) body.remove_prefix(2);
    else if (body.starts_with("\xE2\x80\x94")) body.remove_prefix(3);
    return {std::string(bold->first), util::trim_copy(body)};
  }
  // A period inside a word also ends the summary: "Use v1.2 tags" gives "Use v1", while the body
  // keeps the whole text. With neither mark present, end is npos and substr takes everything.
  const std::size_t end = content.find_first_of(".\n");
  std::string summary = util::trim_copy(content.substr(0, end));
  // 77 bytes plus three dots make 80. If a three-byte character starts at offset 76, the cut falls
  // back to 76 bytes.
  if (summary.size() > 80) summary = std::string(cut_at_boundary(summary, 77)) + "...";
  return {std::move(summary), util::trim_copy(content)};
}

Result<std::string> apply(const EventSink& app, const std::filesystem::path& repo, const RememberRequest& r) {
  if (r.archive_id) {
    QV_TRY_ASSIGN(auto done, store::archive(app, repo, *r.archive_id));
    return "Memory entry archived (" + *r.archive_id + "); " + done.file + " regenerated.";
  }
  if (!r.content) return fail("Missing required argument: content");
  const auto [summary, body] = summary_and_body(*r.content);
  if (r.update_id) {
    QV_TRY_ASSIGN(auto done, store::update(app, repo, *r.update_id, r.importance, summary, body));
    return "Memory entry updated (" + *r.update_id + "); " + done.file + " regenerated.";
  }
  if (r.supersedes) {
    QV_TRY_ASSIGN(auto done, store::supersede(app, repo, *r.supersedes, r.importance, summary, body, r.task_id));
    return "Memory entry " + done.entry.id + " supersedes " + *r.supersedes + "; " + done.file + " regenerated.";
  }
  if (!r.category) return fail("Missing required argument: category");
  QV_TRY_ASSIGN(auto done, store::insert(app, repo, *r.category, r.importance, summary, body, r.task_id));
  // Shows the importance as the agent gave it, not the clamped value the store keeps.
  return "Memory stored in " + done.file + " (" + done.entry.id + "): \"" + summary + "\" [importance: " +
         one_decimal(r.importance) + "]";
}

}  // namespace quorvel::memory::remember
