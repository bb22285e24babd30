/*
 * Condenses three onboarding files into one summary by counting JSON members and scanning Markdown
 * line by line. Each file is read whole, with an unreadable one becoming empty text, and handed to
 * its own parser, so trouble in one file leaves the other two results intact. The parsers share no
 * state, and to_json turns the finished summary into nested objects for the page.
 */
#include "insight/setup_summary.hpp"

#include "util/text_case.hpp"
#include "util/file_text.hpp"
#include "util/utf8.hpp"

namespace quorvel::insight {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxHighlights = 4;

// The views point into the given text, which must outlive them. "a\r\nb" gives "a" and "b"; empty
// text gives one empty line, and a final line feed adds an empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Follows the keys down from the root and counts the direct members of the object it reaches. A
// missing key, or an array or plain value at the end, gives 0. Nested groups are not opened:
// {"gray": {"100": 1, "200": 2}} counts as 1.
std::uint32_t members_at(const nlohmann::json& root, std::initializer_list<const char*> path) {
  const nlohmann::json* at = &root;
  for (const char* key : path) {
    if (!at->is_object()) return 0;
    auto it = at->find(key);
    if (it == at->end()) return 0;
    at = &*it;
  }
  return at->is_object() ? static_cast<std::uint32_t>(at->size()) : 0;
}

std::string read_or_empty(const fs::path& p) {
  auto text = util::read_text_file(p);
  return text ? std::move(*text) : std::string();
}

nlohmann::ordered_json strings(const std::vector<std::string>& v) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

}  // namespace

// Underscores and asterisks inside words go as well, so "**my_app**" becomes "myapp".
std::string strip_md_emphasis(std::string_view text) {
  std::string without_bold;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '*') {
      ++i;
      continue;
    }
    without_bold += text[i];
  }
  std::string out;
  for (char c : without_bold)
    if (c != '*' && c != '_') out += c;
  return out;
}

TokenStats token_stats(std::string_view tokens_json) {
  TokenStats s;
  // With exceptions turned off, malformed or empty text yields a discarded value, and the zeroed
  // stats are returned.
  auto doc = nlohmann::json::parse(tokens_json, nullptr, false);
  if (doc.is_discarded()) return s;
  s.colors = members_at(doc, {"colors"});
  s.typography = members_at(doc, {"typography", "fontSizes"}) + members_at(doc, {"typography", "fontWeights"});
  s.spacing = members_at(doc, {"spacing"});
  // The total also takes in groups that have no field of their own, so it can exceed the sum of
  // the three counts above it.
  s.total = s.colors + s.typography + s.spacing + members_at(doc, {"shadows"}) + members_at(doc, {"borders", "radii"}) +
            members_at(doc, {"transitions"}) + members_at(doc, {"layout"}) + members_at(doc, {"breakpoints"});
  return s;
}

// Keeps the current "## " section, lower-cased, as its state and sorts each bullet beneath it by
// that name; bullets in other sections are ignored. Counters rise before the text is examined, so
// a count can be larger than its list.
ProfileStats profile_stats(std::string_view project_md) {
  ProfileStats p;
  std::optional<std::string> section;
  for (std::string_view raw : lines_of(project_md)) {
    std::string_view line = util::trim_end(raw);
    if (line.starts_with("## ")) {
      section = util::unicode_lower(util::trim(line.substr(3)));
      continue;
    }
    // Other headings are skipped without ending the section, so bullets under a "### " still
    // belong to the "## " above. Lines before the first section are ignored.
    if (line.starts_with("# ") || line.starts_with("### ") || !section) continue;
    std::string_view item = util::trim_start(line);
    if (!item.starts_with("- ")) continue;
    while (item.starts_with("- ")) item.remove_prefix(2);

    if (*section == "stack") {
      ++p.stack_items;
      std::string listed = util::trim_copy(strip_md_emphasis(item));
      if (!listed.empty()) p.stack_list.push_back(std::move(listed));
      auto colon = item.find(':');
      // Only the first kMaxHighlights usable values are kept, each cut from a "label: value"
      // bullet.
      if (p.stack_highlights.size() < kMaxHighlights && colon != std::string_view::npos) {
        std::string_view value = util::trim(item.substr(colon + 1));
        // Drops qualifiers after the main value: "Language: TypeScript 5 (strict), Node" yields
        // "TypeScript 5". With no delimiter the whole value stays.
        value = util::trim(value.substr(0, value.find_first_of(";(,")));
        if (!value.empty()) {
          std::string highlight = util::trim_copy(strip_md_emphasis(value));
          if (!highlight.empty()) p.stack_highlights.push_back(std::move(highlight));
        }
      }
    } else if (*section == "conventions") {
      ++p.conventions;
      std::string text = strip_md_emphasis(item);
      // Cuts off the evidence note, written with an em dash or two hyphens. Emphasis is stripped
      // first, so a marker with a bold "evidence:" is still found.
      for (std::string_view marker : {" \xE2\x80\x94 evidence:", " -- evidence:"}) {
        if (auto at = text.find(marker); at != std::string::npos) {
          text.resize(at);
          break;
        }
      }
      std::string kept = util::trim_copy(text);
      if (!kept.empty()) p.conventions_list.push_back(std::move(kept));
    } else if (*section == "key dependencies") {
      ++p.dependencies;
      auto open = item.find('`');
      // The name is the text between the first pair of backticks; a bullet without a closed pair
      // is counted but not listed.
      auto close = open == std::string_view::npos ? open : item.find('`', open + 1);
      if (close != std::string_view::npos) p.dependencies_list.emplace_back(item.substr(open + 1, close - open - 1));
    }
  }
  return p;
}

// Returns from the first line of body text under the "overview" heading, cut before its first full
// stop, or whole if it has none. Without such a line the result is empty.
std::string styling_sentence(std::string_view design_system_md) {
  bool in_overview = false;
  for (std::string_view raw : lines_of(design_system_md)) {
    std::string_view line = util::trim(raw);
    if (line.size() >= 3 && line.starts_with("## ")) {
      in_overview = util::lower_ascii(util::trim(line.substr(3))) == "overview";
      continue;
    }
    if (!in_overview || line.empty() || line.starts_with('#')) continue;
    return strip_md_emphasis(util::trim(line.substr(0, line.find('.'))));
  }
  return {};
}

SetupSummary get_setup_summary(const fs::path& quorvel_dir) {
  return SetupSummary{token_stats(read_or_empty(quorvel_dir / "design-system" / "design-tokens.json")),
                      profile_stats(read_or_empty(quorvel_dir / "project.md")),
                      styling_sentence(read_or_empty(quorvel_dir / "design-system" / "design-system.md"))};
}

nlohmann::ordered_json SetupSummary::to_json() const {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  nlohmann::ordered_json t = nlohmann::ordered_json::object();
  t["colors"] = tokens.colors;
  t["typography"] = tokens.typography;
  t["spacing"] = tokens.spacing;
  t["total"] = tokens.total;
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["stackItems"] = profile.stack_items;
  p["conventions"] = profile.conventions;
  p["dependencies"] = profile.dependencies;
  p["stackHighlights"] = strings(profile.stack_highlights);
  p["stackList"] = strings(profile.stack_list);
  p["conventionsList"] = strings(profile.conventions_list);
  p["dependenciesList"] = strings(profile.dependencies_list);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["tokens"] = std::move(t);
  out["profile"] = std::move(p);
  out["styling"] = styling;
  return out;
}

}  // namespace quorvel::insight
