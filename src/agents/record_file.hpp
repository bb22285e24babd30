#pragma once

// Reading one record file of `.quorvel/chats/` or `.quorvel/builds/` with the messages both
// record kinds share.

#include <nlohmann/json.hpp>

#include <filesystem>

#include "util/file_text.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace quorvel::agents {

// The file decoded as one record of type R (its `read_into`). Errors: "Failed to read {path}: {}",
// "Failed to parse {path}: {}".
template <class R>
Result<R> read_record_file(const std::filesystem::path& path) {
  return util::read_record_file(path, path.string(),
                                [](std::string_view text) { return util::json_strict::parse_record<R>(text); });
}

// A record handed over as a command argument, read by the same rules (errors without positions).
template <class R>
Result<R> record_from_argument(const nlohmann::json& value) {
  R record{};
  if (Status read = read_into(util::json_strict::from_json(value), record); !read) return fail(read.error());
  return record;
}

}  // namespace quorvel::agents
