/*
 * Reads the two phase lists of a task body into structs and writes them back. A block keeps its
 * raw lines, so the text under a heading comes back unchanged, while an outcome bullet is rendered
 * anew from its number, title and text. An amendment needs a fixed order: change the block list,
 * renumber it, then compute the outcomes, because the bullets take their titles and their expected
 * count from the finished blocks. The functions share no state; the line parsers answer a line
 * that does not fit with none, and the parser for a submitted block answers with a message.
 */
#include "mcp/tools/content/phase_plan.hpp"

#include <fmt/format.h>
#include <limits>

#include "mcp/taskmd_validator/markdown.hpp"
#include "util/utf8.hpp"

namespace quorvel::mcp::tools::content {

namespace {

namespace validator = taskmd_validator;

// The final space belongs to the match, and the digits must follow it directly, so "### Phases"
// and "### Phase  2" with two spaces are not headings.
constexpr std::string_view kPhasePrefix = "### Phase ";

// Zero is how callers learn that no number follows; they must rule it out before parse_u32, which
// would turn an empty run into 0.
std::size_t digit_run(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && validator::is_ascii_digit(text[n])) ++n;
  return n;
}

// The value of a run of ASCII digits, or none when it does not fit 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is below 2^32 before the next multiplication and cannot
    // wrap in 64 bits, however long the run is: 4294967295 passes, 4294967296 gives none.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// What follows a heading's digits, as its title: leading white space and colons dropped, trimmed.
std::string heading_title(std::string_view after_digits) {
  std::string_view text = util::trim_start(after_digits);
  while (text.starts_with(':')) text.remove_prefix(1);
  // Only colons that stand together are dropped: ":: Setup" gives "Setup", but ": : Setup" gives
  // ": Setup".
  return std::string(util::trim(text));
}

// The result is a view into the line, so it has to be copied before the line is overwritten.
std::string_view leading_white_space(std::string_view line) {
  return line.substr(0, line.size() - util::trim_start(line).size());
}

// An empty result means that no outcome was given, be it absent or blank. Otherwise the separator
// is put in front, because the text of a bullet includes its own separator.
std::string outcome_text(const std::optional<std::string>& outcome) {
  if (!outcome) return {};
  const std::string_view trimmed = util::trim(*outcome);
  if (trimmed.empty()) return {};
  return fmt::format(" \u2014 {}", trimmed);
}

// The index counts from 0; one past the end gives an empty title instead of an invalid access.
std::string block_title(const std::vector<ImplPhaseBlock>& blocks, std::size_t index) {
  return index < blocks.size() ? blocks[index].title : std::string();
}

}  // namespace

std::string_view to_string(PhasePlanOperation operation) {
  switch (operation) {
    case PhasePlanOperation::Add: return "add";
    case PhasePlanOperation::Replace: return "replace";
    case PhasePlanOperation::Remove: return "remove";
  }
  // Reached only by a value outside the enumerators.
  return "add";
}

std::optional<PhaseHeading> parse_phase_heading(std::string_view line) {
  std::string_view text = util::trim_start(line);
  if (!text.starts_with(kPhasePrefix)) return std::nullopt;
  text.remove_prefix(kPhasePrefix.size());
  const std::size_t digits = digit_run(text);
  if (digits == 0) return std::nullopt;
  const auto number = parse_u32(text.substr(0, digits));
  // A number too large makes the line no heading at all, so read_phase_plan keeps it as an
  // ordinary line of the block before.
  if (!number) return std::nullopt;
  return PhaseHeading{*number, heading_title(text.substr(digits))};
}

// The prose is kept with its separator: "- **Phase 2: Build** done" gives 2, "Build" and " done",
// while "- Phase 2: Build -- done" gives 2, "Build" and " -- done".
std::optional<OutcomeBullet> parse_outcome_bullet(std::string_view line) {
  std::string_view text = util::trim_start(line);
  if (!text.starts_with("- ")) return std::nullopt;
  text.remove_prefix(2);
  const bool bold = text.starts_with("**");
  if (bold) text.remove_prefix(2);
  if (!text.starts_with("Phase ")) return std::nullopt;
  text.remove_prefix(6);
  const std::size_t digits = digit_run(text);
  if (digits == 0) return std::nullopt;
  const auto number = parse_u32(text.substr(0, digits));
  if (!number) return std::nullopt;
  std::string_view rest = util::trim_start(text.substr(digits));
  if (rest.starts_with(':')) rest.remove_prefix(1);
  rest = util::trim_start(rest);

  OutcomeBullet bullet{*number, {}, {}};
  // cut is where the title ends and text_from where the prose begins. They differ only in the bold
  // form, where the two closing asterisks belong to neither.
  std::size_t cut = std::string_view::npos;
  std::size_t text_from = 0;
  if (bold) {
    cut = rest.find("**");
    text_from = cut == std::string_view::npos ? 0 : cut + 2;
  } else {
    cut = rest.find(" \u2014 ");
    // The double hyphen is looked for only when there is no em dash, so an em dash wins even if a
    // double hyphen stands before it.
    if (cut == std::string_view::npos) cut = rest.find(" -- ");
    text_from = cut;
  }
  // Without an end mark the whole rest is the title and the text stays empty; this also covers a
  // bold bullet that is never closed.
  if (cut == std::string_view::npos) {
    bullet.title = std::string(util::trim(rest));
  } else {
    bullet.title = std::string(util::trim(rest.substr(0, cut)));
    bullet.text = std::string(rest.substr(text_from));
  }
  return bullet;
}

PhasePlan read_phase_plan(std::string_view body) {
  PhasePlan plan;
  const std::vector<std::string_view> lines = validator::split_lines(body);
  if (auto section = validator::section_lines(lines, kPhasesHeading)) {
    // Set even when the section holds no blocks, so that an empty section can be told from a
    // missing one.
    plan.has_phases_section = true;
    for (std::string_view line : *section) {
      if (auto heading = parse_phase_heading(line)) {
        // The heading line is stored as the first line of its block; renumber_phase_blocks relies
        // on that when it replaces the front line.
        plan.blocks.push_back(ImplPhaseBlock{heading->number, std::move(heading->title), {std::string(line)}});
      } else if (!plan.blocks.empty()) {
        // Lines are copied, so the plan does not depend on the body. Lines ahead of the first
        // heading belong to no block and are left out.
        plan.blocks.back().lines.emplace_back(line);
      }
    }
  }
  if (auto section = validator::section_lines(lines, kOutcomesHeading)) {
    for (std::string_view line : *section) {
      if (auto bullet = parse_outcome_bullet(line)) plan.outcomes.push_back(std::move(*bullet));
    }
  }
  return plan;
}

// Takes the same steps as parse_phase_heading but one at a time, so that each way to fail gets its
// own message.
Result<ImplPhaseBlock> parse_single_phase_block(std::string_view content) {
  while (!content.empty() && (content.front() == '\r' || content.front() == '\n')) content.remove_prefix(1);
  const std::vector<std::string_view> lines = validator::split_lines(content);
  if (lines.empty()) return fail("phase_content is empty: expected a `### Phase N: TITLE` block.");
  std::string_view first = util::trim_start(lines.front());
  if (!first.starts_with(kPhasePrefix))
    return fail("phase_content must start with `### Phase N: TITLE` (heading line missing).");
  first.remove_prefix(kPhasePrefix.size());
  const std::size_t digits = digit_run(first);
  if (digits == 0) return fail("phase_content heading is missing a phase number after `### Phase `.");
  const auto number = parse_u32(first.substr(0, digits));
  if (!number) return fail("phase_content heading number is not a valid u32: number too large to fit in target type");

  ImplPhaseBlock block{*number, heading_title(first.substr(digits)), {}};
  block.lines.reserve(lines.size());
  // The heading is copied along with the rest, which gives the same layout as the blocks of
  // read_phase_plan.
  for (std::string_view line : lines) block.lines.emplace_back(line);
  return block;
}

void renumber_phase_blocks(std::vector<ImplPhaseBlock>& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ImplPhaseBlock& block = blocks[i];
    // The position alone decides the number: blocks numbered 1, 3, 4 after a removal become 1, 2,
    // 3.
    block.number = static_cast<std::uint32_t>(i + 1);
    // A block without lines gets its number, but there is no heading to rewrite.
    if (block.lines.empty()) continue;
    // Builds a separate string first, because the indentation is read from the very line that is
    // replaced below.
    std::string heading(leading_white_space(block.lines.front()));
    heading += block.title.empty() ? fmt::format("### Phase {}:", block.number)
                                   : fmt::format("### Phase {}: {}", block.number, block.title);
    block.lines.front() = std::move(heading);
  }
}

std::string render_phase_blocks(const std::vector<ImplPhaseBlock>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Each line was written with a line feed, so a block ending in text needs one more for the
    // blank line, and a block ending in an empty line already has it.
    if (i > 0 && !out.ends_with("\n\n")) out += out.ends_with('\n') ? "\n" : "\n\n";
    for (const std::string& line : blocks[i].lines) out.append(line).push_back('\n');
  }
  return out;
}

std::string render_outcome_bullets(const std::vector<OutcomeBullet>& bullets) {
  std::string out;
  for (const OutcomeBullet& b : bullets) {
    // Text with its own leading space is written verbatim; other text gets one space, so that it
    // does not stick to the closing asterisks.
    const bool as_is = b.text.empty() || b.text.starts_with(' ');
    out += fmt::format("- **Phase {}: {}**{}{}\n", b.number, b.title, as_is ? "" : " ", b.text);
  }
  return out;
}

std::vector<OutcomeBullet> compute_amended_outcomes(const std::vector<OutcomeBullet>& existing,
                                                    PhasePlanOperation operation, std::uint32_t phase_number,
                                                    const std::vector<ImplPhaseBlock>& blocks,
                                                    const std::optional<std::string>& outcome) {
  std::vector<OutcomeBullet> bullets = existing;
  const std::string given = outcome_text(outcome);
  // Turns the 1-based phase number into an index; 0 is treated like 1, which keeps the subtraction
  // from wrapping.
  const std::size_t k = phase_number == 0 ? 0 : phase_number - 1;
  const auto new_or_default = [&] { return given.empty() ? std::string(kDefaultOutcomeText) : given; };

  switch (operation) {
    case PhasePlanOperation::Add: {
      // The blocks are already amended, so the one at k is the new phase itself. A k past the last
      // bullet appends.
      OutcomeBullet added{phase_number, block_title(blocks, k), new_or_default()};
      if (k < bullets.size())
        bullets.insert(bullets.begin() + static_cast<std::ptrdiff_t>(k), std::move(added));
      else
        bullets.push_back(std::move(added));
      break;
    }
    case PhasePlanOperation::Replace: {
      OutcomeBullet replacement{phase_number, block_title(blocks, k), {}};
      if (k < bullets.size()) {
        const std::string& old = bullets[k].text;
        // The given outcome comes first, then the old prose as it stood, then the default. The old
        // text is a reference into the bullet, so it must be copied before the assignment below.
        replacement.text = !given.empty()                  ? given
                           : !util::trim(old).empty()      ? old
                                                           : std::string(kDefaultOutcomeText);
        bullets[k] = std::move(replacement);
      } else {
        replacement.text = new_or_default();
        bullets.push_back(std::move(replacement));
      }
      break;
    }
    case PhasePlanOperation::Remove:
      if (k < bullets.size()) bullets.erase(bullets.begin() + static_cast<std::ptrdiff_t>(k));
      break;
  }

  // Equal counts let bullets and blocks be paired by position, which refreshes numbers and titles
  // and keeps the prose. With two bullets for three phases, adding a fourth leaves three bullets
  // against four blocks, so all four are built anew.
  if (bullets.size() == blocks.size()) {
    for (std::size_t j = 0; j < bullets.size(); ++j) {
      bullets[j].number = static_cast<std::uint32_t>(j + 1);
      bullets[j].title = blocks[j].title;
    }
    return bullets;
  }
  std::vector<OutcomeBullet> rebuilt;
  rebuilt.reserve(blocks.size());
  for (const ImplPhaseBlock& block : blocks)
    rebuilt.push_back(OutcomeBullet{block.number, block.title, std::string(kDefaultOutcomeText)});
  return rebuilt;
}

}  // namespace quorvel::mcp::tools::content
