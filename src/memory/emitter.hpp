#pragma once

// The five Markdown files rendered from the memory entries, and the entry line they share with
// the memory section of agent prompts.

#include <span>
#include <string>
#include <string_view>

#include "memory/entry.hpp"

namespace quorvel::memory::emitter {

// "- [{id}] **{summary}** -- {content}. [source: {sourceTaskId}, importance: {0.0}]": one trailing
// period of the content is dropped (the line adds its own), importance has one decimal.
std::string format_entry_line(const store::MemoryEntry& entry);
void append_entry_line(std::string& out, const store::MemoryEntry& entry);

// The full text of a rendered file from all entries (archived ones are left out here). A file
// name outside the five gives "# Memory" and two line feeds.
std::string render_file(std::span<const store::MemoryEntry> entries, std::string_view file);

// Orders entries for display: importance descending, then createdAt descending (as bytes), the
// given order kept among equals.
void sort_for_display(std::vector<const store::MemoryEntry*>& entries);

}  // namespace quorvel::memory::emitter
