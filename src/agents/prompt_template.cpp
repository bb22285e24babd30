/*
 * Fills prompt templates and splits and joins the texts they are built from. The functions keep no
 * state, and no input makes them report an error.
 */
#include "agents/prompt_template.hpp"

namespace quorvel::agents {

std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  const std::string_view* values = args.begin();
  const std::size_t count = args.size();
  std::string out;
  out.reserve(tmpl.size() + 64);
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    const char c = tmpl[i];
    if (c == '{' && i + 1 < tmpl.size()) {
      if (tmpl[i + 1] == '}') {
        // A placeholder without an argument disappears. The counter moves only here, so numbered
        // placeholders leave it alone: "{1}-{}" with "a" and "b" gives "b-a".
        if (next < count) out += values[next];
        ++next;
        i += 2;
        continue;
      }
      // One digit only, so "{10}" stays literal text.
      if (i + 2 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9' && tmpl[i + 2] == '}') {
        const auto index = static_cast<std::size_t>(tmpl[i + 1] - '0');
        if (index < count) out += values[index];
        i += 3;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// The lines are views into the caller's text, which must outlive them.
std::vector<std::string_view> prompt_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string join_texts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace quorvel::agents
