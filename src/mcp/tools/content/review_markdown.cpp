/*
 * Renders a review report as Markdown in a fixed order of sections, then completes the finished
 * text with facts that come from the submission. Rendering appends line by line to one string and
 * trims the report's texts on the way. The completion step works on that string alone and finds
 * its places by searching for the verdict label and the section headings, so the literals in both
 * functions must stay the same. Submitted values change the text but not the order of the
 * sections.
 */
#include "mcp/tools/content/review_markdown.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

#include "util/utf8.hpp"

namespace quorvel::mcp::tools::content {

namespace {


// Trimmed, then every final "." removed (white space before those stops stays).
std::string_view without_trailing_stops(std::string_view text) {
  // Callers put their own full stop or none after the result, so "Fix it..." does not end in a row
  // of stops. "Done ." gives "Done " with its space.
  text = util::trim(text);
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

std::string trimmed(std::string_view text) { return std::string(util::trim(text)); }

// Ignores case and outer white space, so " PASS " passes; any other status, an empty one included,
// counts as failed.
bool passes(std::string_view status) { return util::lower_ascii(util::trim(status)) == "pass"; }

void line(std::string& out, std::string_view text) { out.append(text).push_back('\n'); }

// "#### {category}" groups in the order of their first finding, categories compared trimmed and
// byte for byte.
void long_form_section(std::string& out, std::string_view heading, std::string_view empty_text,
                       std::string_view fix_label, const std::vector<tasks::ReviewPayloadFinding>& findings) {
  line(out, heading);
  line(out, "");
  // An empty section keeps its heading and states that nothing was found.
  if (findings.empty()) {
    line(out, empty_text);
    line(out, "");
    return;
  }
  // The views point into the findings, which outlive this list.
  std::vector<std::string_view> categories;
  for (const auto& f : findings) {
    const std::string_view c = util::trim(f.category);
    // A linear search keeps the order of first appearance, which a sorted set would lose.
    if (std::find(categories.begin(), categories.end(), c) == categories.end()) categories.push_back(c);
  }
  for (std::string_view category : categories) {
    line(out, fmt::format("#### {}", category));
    line(out, "");
    for (const auto& f : findings) {
      // Goes through all findings once per category: with categories A, B, A the first group holds
      // findings one and three, the second group finding two.
      if (util::trim(f.category) != category) continue;
      line(out, fmt::format("- **{}:** `{}:{}` \u2014 {}. {}: {}", util::upper_ascii(util::trim(f.severity)),
                            util::trim(f.file), f.line, without_trailing_stops(f.description), fix_label,
                            without_trailing_stops(f.fix_or_remediation)));
    }
    line(out, "");
  }
}

// Where the line that starts with `prefix` begins, or none.
std::optional<std::size_t> line_starting_with(std::string_view text, std::string_view prefix) {
  for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    // A match inside a line does not count; the search then goes on one character further.
    if (at == 0 || text[at - 1] == '\n') return at;
  }
  return std::nullopt;
}

// Needed when only one of the two counts was given, as in "5 files changed across ? phases".
std::string count_text(std::int64_t count) { return count >= 0 ? std::to_string(count) : "?"; }

}  // namespace

std::string escape_md_pipe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A bare pipe would end the table cell early and shift the columns after it.
    if (c == '|') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// An unknown verdict comes back as a view of the argument, so the argument must outlive the
// result.
std::string_view verdict_display(std::string_view verdict) {
  if (verdict == "approve") return "APPROVE";
  if (verdict == "request_changes") return "REQUEST CHANGES";
  return verdict;
}

std::string render_canonical_review_markdown(const tasks::ReviewPayload& p) {
  std::string out;
  line(out, "## Verdict");
  line(out, "");
  line(out, fmt::format("**Verdict:** {}", verdict_display(p.verdict)));
  line(out, "");
  line(out, util::trim(p.summary));
  line(out, "");

  line(out, "### Automated Checks");
  line(out, "");
  line(out, "| Check | Result | Details |");
  line(out, "|-------|--------|---------|");
  for (const auto& c : p.automated_checks) {
    // A check without detail gets an empty last cell, so the row keeps its three columns.
    line(out, fmt::format("| {} | {} | {} |", escape_md_pipe(util::trim(c.name)), util::upper_ascii(util::trim(c.result)),
                          escape_md_pipe(util::trim(c.detail.value_or("")))));
  }
  line(out, "");

  // Counted ahead because the heading shows the ratio before the list, as in "(2/3 passed)". The
  // same test sets the boxes below, so the two agree.
  std::size_t passed = 0;
  for (const auto& ac : p.acceptance_criteria) passed += passes(ac.status) ? 1 : 0;
  line(out, fmt::format("### Acceptance Criteria ({}/{} passed)", passed, p.acceptance_criteria.size()));
  line(out, "");
  for (const auto& ac : p.acceptance_criteria) {
    const bool ok = passes(ac.status);
    line(out, fmt::format("- [{}] {}: {} \u2014 {}: {}", ok ? "x" : " ", util::trim(ac.ac_id), util::trim(ac.text),
                          ok ? "PASS" : "FAIL", util::trim(ac.evidence)));
  }
  line(out, "");

  long_form_section(out, "### Code Quality (Refactor Review)", "No code quality issues found in changed files.",
                    "Suggested fix", p.code_quality_findings);
  long_form_section(out, "### Security Assessment (Security Review)", "No security issues found in changed files.",
                    "Remediation", p.security_findings);

  // Left out altogether when empty, unlike the sections above; complete_review_markdown therefore
  // has a second heading to fall back on.
  if (!p.headline_findings.empty()) {
    line(out, "## Headline Findings");
    line(out, "");
    for (const auto& h : p.headline_findings) {
      const std::string severity = util::lower_ascii(util::trim(h.severity));
      const std::string_view impact = without_trailing_stops(h.impact);
      // An absent reference and a blank one are treated alike: the bullet ends after the impact.
      const std::string_view source = h.source_ref ? util::trim(*h.source_ref) : std::string_view();
      if (source.empty())
        line(out, fmt::format("- **{}** \u2014 {}.", severity, impact));
      else
        line(out, fmt::format("- **{}** \u2014 {}. See `{}`.", severity, impact, source));
    }
    line(out, "");
  }

  line(out, "## Required Changes");
  line(out, "");
  if (p.required_changes.empty()) {
    line(out, "None.");
    return out;
  }
  std::vector<std::string> blocking, recommended, ungrouped;
  for (const auto& c : p.required_changes) {
    const std::string group = c.severity_group ? util::lower_ascii(util::trim(*c.severity_group)) : std::string();
    // An absent or unknown group lands in ungrouped, so no change is lost. Those are listed last,
    // without a title.
    std::vector<std::string>& into = group == "blocking" ? blocking : group == "recommended" ? recommended : ungrouped;
    into.push_back(trimmed(c.text));
  }
  // Pairs hold pointers because an initializer list would otherwise copy the vectors.
  for (const auto& [title, changes] : {std::pair{"**Blocking**", &blocking}, std::pair{"**Recommended**", &recommended}}) {
    if (changes->empty()) continue;
    line(out, title);
    line(out, "");
    for (const std::string& c : *changes) line(out, fmt::format("- {}", c));
    line(out, "");
  }
  for (const std::string& c : ungrouped) line(out, fmt::format("- {}", c));
  return out;
}

std::string complete_review_markdown(std::string document, const ReviewCompletion& completion) {
  if (completion.files_reviewed >= 0 || completion.phases_reviewed >= 0) {
    // The first match is the verdict line, since the renderer writes that label ahead of any
    // submitted text.
    if (std::size_t at = document.find("**Verdict:**"); at != std::string::npos) {
      std::size_t end = document.find('\n', at);
      // Moves past the line feed, so the new line starts right below the verdict; without a line
      // feed it is the end of the document.
      end = end == std::string::npos ? document.size() : end + 1;
      document.insert(end, fmt::format("**Files reviewed:** {} files changed across {} phases\n",
                                       count_text(completion.files_reviewed), count_text(completion.phases_reviewed)));
    }
  }

  std::string block;
  for (const std::string& d : completion.decisions) {
    const std::string_view text = util::trim(d);
    if (!text.empty()) block += fmt::format("- {}\n", text);
  }
  // Blank decisions add nothing to the block, so a list made only of them brings no empty section.
  if (block.empty()) return document;
  block = "### Decisions Made During Implementation\n\n" + block + "\n";
  // Searched after the insertion above, as that shifts the offsets. If neither heading is there,
  // the document stays without the decisions.
  auto at = line_starting_with(document, "## Headline Findings");
  if (!at) at = line_starting_with(document, "## Required Changes");
  if (at) document.insert(*at, block);
  return document;
}

}  // namespace quorvel::mcp::tools::content
