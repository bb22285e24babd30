/*
 * Turns a record into text and hands it to the atomic writer. Both record overloads only convert
 * to JSON and share one body, which serializes before it touches the disk.
 */
#include "agents/write_json.hpp"

#include "agents/builds/build_record.hpp"
#include "agents/chats/chat_record.hpp"
#include "util/atomic_write.hpp"

namespace quorvel::agents {

namespace fs = std::filesystem;

Status write_pretty_json_then_rename(const fs::path& final_path, const nlohmann::ordered_json& value) {
  std::string text;
  try {
    // Strict handling throws on invalid UTF-8 instead of replacing bytes, so a damaged string
    // fails the save and leaves the old file alone. Other non-ASCII text is written as it is.
    text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail(std::string("Failed to serialize JSON: ") + e.what());
  }
  if (!final_path.has_filename())
    return fail("Invalid final_path (no filename): " + nlohmann::json(final_path.string()).dump());

  // A unique temporary name and a flush before the rename, as for every other file under .quorvel/.
  auto written = util::atomic_write(final_path, text);
  if (!written) {
    const auto& err = written.error();
    // A failure at any stage but Temp is reported as a failed rename.
    if (err.stage == util::AtomicWriteStage::Temp)
      return fail("Failed to write " + err.temp.string() + ": " + err.cause);
    return fail("Failed to rename " + err.temp.string() + " -> " + final_path.string() + ": " + err.cause);
  }
  return ok();
}

Status write_json_then_rename(const fs::path& final_path, const agents::chats::ChatRecord& record) {
  return write_pretty_json_then_rename(final_path, agents::chats::to_json(record));
}

Status write_json_then_rename(const fs::path& final_path, const agents::builds::BuildRecord& record) {
  return write_pretty_json_then_rename(final_path, agents::builds::to_json(record));
}

}  // namespace quorvel::agents
