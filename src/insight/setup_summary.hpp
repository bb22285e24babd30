#pragma once

// What onboarding found, for the builder: counts of the design tokens, what the project profile
// lists as stack, conventions and key dependencies, and the first sentence of the design system's
// overview. Reads three files the extraction agents (or the seed templates) wrote; anything
// missing or malformed counts as zero or empty.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::insight {

struct TokenStats {
  std::uint32_t colors = 0;
  std::uint32_t typography = 0;
  std::uint32_t spacing = 0;
  std::uint32_t total = 0;
};

struct ProfileStats {
  std::uint32_t stack_items = 0;
  std::uint32_t conventions = 0;
  std::uint32_t dependencies = 0;
  std::vector<std::string> stack_highlights;
  std::vector<std::string> stack_list;
  std::vector<std::string> conventions_list;
  std::vector<std::string> dependencies_list;
};

struct SetupSummary {
  TokenStats tokens;
  ProfileStats profile;
  std::string styling;

  nlohmann::ordered_json to_json() const;
};

// Removes every "**", then every remaining "*" and "_".
std::string strip_md_emphasis(std::string_view text);

TokenStats token_stats(std::string_view tokens_json);
ProfileStats profile_stats(std::string_view project_md);
std::string styling_sentence(std::string_view design_system_md);

// From `<quorvel_dir>/design-system/design-tokens.json`, `<quorvel_dir>/project.md` and
// `<quorvel_dir>/design-system/design-system.md`.
SetupSummary get_setup_summary(const std::filesystem::path& quorvel_dir);

}  // namespace quorvel::insight
