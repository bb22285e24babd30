#pragma once

// The one writer of chat and build record files: the record as pretty JSON (two-space indent, no
// line feed after the closing brace) in a temporary file beside the target, flushed and renamed
// over it, so a reader sees the old or the new record and never half of one. It takes no lock
// and creates no directory: the record operations hold the record's lock and make the folder.

#include <nlohmann/json.hpp>

#include <filesystem>

#include "util/result.hpp"

namespace quorvel::agents::chats {
struct ChatRecord;
}
namespace quorvel::agents::builds {
struct BuildRecord;
}

namespace quorvel::agents {

// Errors: "Failed to serialize JSON: {}", "Invalid final_path (no filename): \"{}\"",
// "Failed to write {temp}: {}", "Failed to rename {temp} -> {final}: {}". On failure the
// temporary file is gone and the previous record is untouched.
Status write_json_then_rename(const std::filesystem::path& final_path, const agents::chats::ChatRecord& record);
Status write_json_then_rename(const std::filesystem::path& final_path, const agents::builds::BuildRecord& record);

// The shared body, for any value whose keys are already in the order they are to be written.
Status write_pretty_json_then_rename(const std::filesystem::path& final_path, const nlohmann::ordered_json& value);

}  // namespace quorvel::agents
