#pragma once

// What an agent's "remember" call does to the store: insert a new entry, rewrite one in place,
// supersede one, or archive one, and the reply the agent reads.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "memory/events.hpp"
#include "util/result.hpp"

namespace quorvel::memory::remember {

struct RememberRequest {
  std::string task_id;
  float importance = 0.5f;                 // as the agent gave it; the store clamps it
  std::optional<std::string> update_id;    // each present only when not blank, trimmed
  std::optional<std::string> supersedes;
  std::optional<std::string> archive_id;
  std::optional<std::string> content;      // none: absent or not text
  std::optional<std::string> category;
};

// The test made before anything is locked or read: at most one of the three ids.
Status check_exclusive(const RememberRequest& request);

// The change and its reply (the caller holds the memory-store lock). Errors: "Missing required
// argument: content" / "category", the store's.
Result<std::string> apply(const EventSink& app, const std::filesystem::path& repo, const RememberRequest& request);

// The summary and body stored for a content: a leading "**title**" (the rest after one "--" or em
// dash is the body), or else the first sentence, cut to 77 bytes plus "..." beyond 80.
std::pair<std::string, std::string> summary_and_body(std::string_view content);

}  // namespace quorvel::memory::remember
