#pragma once

// The quick way through `entries.jsonl`: a store of thousands of entries is read for every agent
// prompt and every change, and a general JSON tree costs more than all the rest of that work.
// These handle the lines and texts the store itself writes; anything else goes to the strict
// reader (entry.hpp), which gives the same entry or the exact error.

#include <optional>
#include <string>
#include <string_view>

#include "memory/entry.hpp"

namespace quorvel::memory::store {

// The entry a line holds when it is one flat object of known shape (each key once, values that
// are text, numbers, booleans or null of the right kinds); none for anything else.
std::optional<MemoryEntry> scan_entry(std::string_view line);

// A JSON string literal of `text` as the store writes it: quotes, backslashes and control
// characters escaped, everything else (UTF-8 included) as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace quorvel::memory::store
