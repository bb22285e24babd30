/*
 * Answers category and file lookups by scanning the constexpr tables; the store functions are thin
 * wrappers over find_category.
 */
#include "memory/categories.hpp"

namespace quorvel::memory {

const CategoryInfo* find_category(std::string_view category) {
  // The result points into the static table, so it stays valid for the whole program and callers
  // never free it.
  for (const CategoryInfo& c : kCategories)
    if (c.category == category) return &c;
  return nullptr;
}

const MemoryFileInfo* find_memory_file(std::string_view file) {
  for (const MemoryFileInfo& f : kMemoryFiles)
    if (f.file == file) return &f;
  return nullptr;
}

}  // namespace quorvel::memory

namespace quorvel::memory::store {

std::optional<std::string_view> category_to_file(std::string_view category) {
  if (const CategoryInfo* c = find_category(category)) return c->file;
  return std::nullopt;
}

std::optional<std::string_view> category_label(std::string_view category) {
  if (const CategoryInfo* c = find_category(category)) return c->label;
  return std::nullopt;
}

}  // namespace quorvel::memory::store
