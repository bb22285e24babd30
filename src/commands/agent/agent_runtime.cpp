/*
 * Maps a stage to its agent and reads the model and effort an agent prompt asks for.
 * resolve_agent_runtime_options fetches the embedded prompt, then accepted_value looks up each key
 * through frontmatter_value and keeps only values on its allowed list. An unknown prompt is an
 * error, while a missing or unlisted value just leaves that option unset.
 */
#include "commands/agent/agent_runtime.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <utility>

#include "config/agent_prompts.hpp"
#include "log.hpp"

namespace quorvel::commands::agent {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kStageAgents{{
    {"scope", "product-manager"},
    {"design", "designer"},
    {"architecture", "architect"},
    {"implementation", "implementer"},
    {"review", "reviewer"},
    {"release", "release-manager"},
}};

constexpr std::array<std::string_view, 3> kModels{"haiku", "sonnet", "opus"};
constexpr std::array<std::string_view, 3> kEfforts{"low", "medium", "high"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The trimmed view still points into the caller's text, so it must not outlive it.
std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The value after `key` (which includes its colon) on the first front-matter line that begins with
// it. The front matter opens the text with "---" and ends at the first "\n---"; an unclosed block,
// no such line or an empty value give nothing.
std::optional<std::string_view> frontmatter_value(std::string_view content, std::string_view key) {
  content = trim_start(content);
  if (!content.starts_with("---")) return std::nullopt;
  std::string_view rest = content.substr(3);
  // For "---\nmodel: opus\n---" the rest is searched from just after the opening dashes, and the
  // block becomes "\nmodel: opus". Its first line is empty and matches no key; the second gives
  // "opus".
  auto end = rest.find("\n---");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view block = rest.substr(0, end);
  while (!block.empty()) {
    auto nl = block.find('\n');
    // Without a newline, find gives npos and substr takes the whole remainder as the last line.
    // Trimming also drops a trailing "\r" and lets an indented key match.
    std::string_view line = trim(block.substr(0, nl));
    block = nl == std::string_view::npos ? std::string_view{} : block.substr(nl + 1);
    if (!line.starts_with(key)) continue;
    std::string_view value = trim(line.substr(key.size()));
    // The first line with the key decides: when its value is empty, later lines with the same key
    // are not tried.
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

template <std::size_t N>
std::optional<std::string> accepted_value(std::string_view prompt, std::string_view key,
                                          const std::array<std::string_view, N>& allowed,
                                          std::string_view tag, std::string_view what) {
  auto value = frontmatter_value(prompt, key);
  if (!value) return std::nullopt;
  // The match is exact and case-sensitive, so "Opus" is dropped with a warning. The value is
  // copied because the view points into the prompt text.
  if (std::find(allowed.begin(), allowed.end(), *value) != allowed.end()) return std::string(*value);
  log::warn("quorvel::agent", fmt::format("[{}] unknown {} `{}` in agent frontmatter; dropping (allowed: {})", tag,
                                          what, *value, fmt::join(allowed, ", ")));
  return std::nullopt;
}

}  // namespace

// The returned view points at a string literal in the constant table, so it stays valid for the
// whole program.
std::optional<std::string_view> agent_for_stage(std::string_view stage) {
  for (const auto& [name, agent] : kStageAgents) {
    if (name == stage) return agent;
  }
  return std::nullopt;
}

Result<AgentRuntimeOptions> resolve_agent_runtime_options(std::string_view prompt_name) {
  auto prompt = config::get_embedded_agent_prompt(prompt_name);
  if (!prompt) return fail(fmt::format("No embedded agent prompt for '{}'", prompt_name));
  AgentRuntimeOptions options;
  options.model = accepted_value(*prompt, "model:", kModels, "extract_agent_model", "model");
  options.effort = accepted_value(*prompt, "effort:", kEfforts, "extract_agent_effort", "effort");
  return options;
}

}  // namespace quorvel::commands::agent
