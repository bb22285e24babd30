#pragma once

// The nine memory categories, the five Markdown files they are rendered into and their display
// labels. A category is valid exactly when it has a file; matching is exact and case-sensitive.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::memory {

struct CategoryInfo {
  std::string_view category;   // "tech-stack"
  std::string_view file;       // "project-facts.md"
  std::string_view label;      // "Tech Stack"
  std::uint32_t soft_target;   // active entries the category is meant to stay within (reported only)
};

// In the order the rendered files show them (tech-stack ... anti-pattern, decision before workflow).
inline constexpr std::array<CategoryInfo, 9> kCategories{{
    {"tech-stack", "project-facts.md", "Tech Stack", 20},
    {"convention", "project-facts.md", "Conventions", 40},
    {"pattern", "project-facts.md", "Patterns", 60},
    {"preference", "builder-preferences.md", "Preferences", 30},
    {"correction", "builder-preferences.md", "Corrections", 20},
    {"decision", "decisions.md", "Decisions", 40},
    {"workflow", "workflows.md", "Workflows", 20},
    {"mistake", "mistakes.md", "Mistakes", 30},
    {"anti-pattern", "mistakes.md", "Anti-Patterns", 20},
}};

struct MemoryFileInfo {
  std::string_view file;               // "project-facts.md"
  std::string_view heading;            // "# Project Facts"
  std::string_view title;              // "Project Facts": the file's name in prompts
  std::string_view default_category;   // what a legacy bullet outside a known section is
};

// The five rendered files, in the order they are rendered, written and checked.
inline constexpr std::array<MemoryFileInfo, 5> kMemoryFiles{{
    {"project-facts.md", "# Project Facts", "Project Facts", "pattern"},
    {"builder-preferences.md", "# Builder Preferences", "Builder Preferences", "preference"},
    {"decisions.md", "# Past Decisions", "Decisions", "decision"},
    {"workflows.md", "# Proven Workflows", "Workflows", "workflow"},
    {"mistakes.md", "# Mistake Patterns", "Mistakes", "mistake"},
}};

const CategoryInfo* find_category(std::string_view category);
const MemoryFileInfo* find_memory_file(std::string_view file);

}  // namespace quorvel::memory

namespace quorvel::memory::store {

// The rendered file of a category, or none for any other text.
std::optional<std::string_view> category_to_file(std::string_view category);
// The display label of a category, or none for any other text.
std::optional<std::string_view> category_label(std::string_view category);

}  // namespace quorvel::memory::store
