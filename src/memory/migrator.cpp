#include "memory/migrator.hpp"

#include <charconv>
#include <system_error>

#include "observability/log.hpp"
#include "memory/categories.hpp"
#include "memory/emitter.hpp"
#include "memory/external_edit.hpp"
#include "memory/meta.hpp"
#include "memory/project_lock.hpp"
#include "memory/store.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/time.hpp"
#include "util/ulid.hpp"
#include "util/utf8.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::memory::migrator {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEmDash = "\xE2\x80\x94";

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_entry(std::string_view line) { return line.starts_with("- **") || line.starts_with("- ["); }

// The category a "## " heading names: the display labels in lower case ("anti patterns" too).
std::optional<std::string_view> heading_category(std::string_view heading) {
  const std::string lowered = util::lower_ascii(util::trim(heading));
  if (lowered == "anti patterns") return "anti-pattern";
  for (const CategoryInfo& c : kCategories)
    if (util::lower_ascii(c.label) == lowered) return c.category;
  return std::nullopt;
}

std::string_view default_category(std::string_view file_name) {
  const MemoryFileInfo* info = find_memory_file(file_name);
  return info ? info->default_category : "pattern";
}

// Leading white space, then one "--" or em dash, then the white space after it.
std::string_view strip_separator(std::string_view text) {
  text = util::trim_start(text);
  if (text.starts_with("--")) return util::trim_start(text.substr(2));
  if (text.starts_with(kEmDash)) return util::trim_start(text.substr(kEmDash.size()));
  return text;
}

std::optional<float> parse_f32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct SourceTag {
  std::string source;
  float importance = 0;
};

// Reads the "[source: {source}, importance: {number}]" tags of one entry's text, at offsets that
// only grow. A tag runs from its "[source:" to the first "]" after it, so tags that do not read
// can share that bracket, their comma and their number: where each lies is found once for all of
// them, and a text of many tags that never read is still read in one pass, however long.
class SourceTagReader {
 public:
  explicit SourceTagReader(std::string_view text) : text_(text) {}

  // The tag whose "[source:" stands at `at`, and the offset of its "]"; none when it does not read.
  std::optional<std::pair<SourceTag, std::size_t>> read(std::size_t at) {
    const std::size_t close = next(']', at, close_);
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t comma = next(',', at + 8, comma_);
    if (comma == std::string_view::npos || comma > close) return std::nullopt;
    const std::string_view source = text_.substr(at + 8, comma - at - 8);
    if (util::trim_start(source).empty()) return std::nullopt;
    const std::optional<float> importance = importance_between(comma, close);
    if (!importance) return std::nullopt;
    return std::pair{SourceTag{std::string(util::trim(source)), *importance}, close};
  }

 private:
  struct Importance {
    std::size_t comma;
    std::size_t close;
    std::optional<float> value;
  };

  // The last place a character was found (npos: none after where it was looked for).
  struct Found {
    std::size_t at = std::string_view::npos;
    bool known = false;
  };

  // The first `c` at or after `from`, which never shrinks between calls sharing `found`: what was
  // found for an earlier `from` still answers while it lies at or after this one.
  std::size_t next(char c, std::size_t from, Found& found) const {
    if (!found.known || (found.at != std::string_view::npos && found.at < from)) found = {text_.find(c, from), true};
    return found.at;
  }

  // The number after ", importance:" up to the "]" at `close`, white space around it ignored.
  std::optional<float> importance_between(std::size_t comma, std::size_t close) {
    if (importance_ && importance_->comma == comma && importance_->close == close) return importance_->value;
    if (end_before_close_.first != close || !end_before_close_.second)
      end_before_close_ = {close, util::trim_end(text_.substr(0, close)).size()};
    const std::size_t end = *end_before_close_.second;  // past the comma at least
    const std::string_view rest = util::trim_start(text_.substr(comma + 1, end - comma - 1));
    std::optional<float> value;
    if (rest.starts_with("importance:")) value = parse_f32(util::trim(rest.substr(11)));
    importance_ = Importance{comma, close, value};
    return value;
  }

  std::string_view text_;
  Found close_;
  Found comma_;
  std::pair<std::size_t, std::optional<std::size_t>> end_before_close_{0, std::nullopt};
  std::optional<Importance> importance_;
};

std::optional<store::MemoryEntry> build_entry(std::string_view text, std::string_view category) {
  text = util::trim_start(text);
  if (text.starts_with("- ")) text.remove_prefix(2);
  if (text.starts_with('[') && text.find(']') != std::string_view::npos)
    text = util::trim_start(text.substr(text.find(']') + 1));  // the id of a rendered line
  auto bold = extract_bold_prefix(text);
  if (!bold) return std::nullopt;
  const std::string summary = util::trim_copy(bold->first);
  std::string_view rest = strip_separator(bold->second);
  if (auto repeated = extract_bold_prefix(rest); repeated && util::trim(repeated->first) == summary)
    rest = strip_separator(repeated->second);

  std::string content;
  std::optional<SourceTag> tag;
  SourceTagReader tags(rest);
  for (std::size_t i = 0; i < rest.size();) {
    if (rest.compare(i, 8, "[source:") == 0) {
      if (auto found = tags.read(i)) {
        tag = std::move(found->first);
        i = found->second + 1;
        if (i < rest.size() && rest[i] == '.') {
          ++i;
          if (i < rest.size() && rest[i] == ' ') ++i;
        }
        continue;
      }
    }
    content += rest[i++];
  }
  // Trailing white space and periods, in any mix.
  std::string_view trimmed = content;
  for (std::string_view shorter = trimmed;; trimmed = shorter) {
    shorter = util::trim_end(trimmed);
    while (shorter.ends_with('.')) shorter.remove_suffix(1);
    if (shorter.size() == trimmed.size()) break;
  }

  store::MemoryEntry e;
  e.id = util::new_ulid();
  e.category = std::string(category);
  e.summary = summary;
  e.content = util::trim_copy(trimmed);
  e.importance = tag ? store::clamp_importance(tag->importance) : 0.5f;
  e.source_task_id = tag ? tag->source : "migrated";
  e.created_at = store::now_iso();
  e.updated_at = e.created_at;
  return e;
}

bool has_legacy_bullet(std::string_view text) {
  for (std::string_view line : split_lines(text))
    if (line.starts_with("- **")) return true;
  return false;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> extract_bold_prefix(std::string_view text) {
  if (!text.starts_with("**")) return std::nullopt;
  const std::string_view rest = text.substr(2);
  const std::size_t close = rest.find("**");
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, close), rest.substr(close + 2)};
}

std::vector<store::MemoryEntry> parse_file(std::string_view file_name, std::string_view text) {
  const std::string_view fallback = default_category(file_name);
  std::optional<std::string_view> current;
  std::vector<store::MemoryEntry> entries;
  const std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i];
    if (line.size() < 3) {
      ++i;
    } else if (line.starts_with("## ")) {
      auto named = heading_category(line.substr(3));
      auto owner = named ? store::category_to_file(*named) : std::nullopt;
      current = owner && *owner == file_name ? *named : fallback;
      ++i;
    } else if (starts_entry(line)) {
      std::string block(line);
      for (++i; i < lines.size() && !starts_entry(lines[i]) && !lines[i].starts_with("## "); ++i) {
        block += '\n';
        block += lines[i];
      }
      if (auto entry = build_entry(block, current.value_or(fallback))) entries.push_back(std::move(*entry));
    } else {
      ++i;
    }
  }
  return entries;
}

Result<std::optional<MigrationReport>> run(const fs::path& repo) {
  const fs::path dir = store::memory_dir(repo);
  bool legacy = false;
  for (const MemoryFileInfo& f : kMemoryFiles) {
    auto text = util::read_text_file(dir / f.file);
    if (text && has_legacy_bullet(*text)) {
      legacy = true;
      break;
    }
  }
  if (!legacy) return std::optional<MigrationReport>{};

  if (Status made = util::create_dirs_below(repo / ".quorvel", dir); !made)
    return fail("Failed to create memory directory: " + made.error());
  // Every file is read before the backup is begun: a file that cannot be read (a collaborator's
  // link out of the project, to a folder or a pipe, or bytes that are not UTF-8) fails every later
  // try the same way, and each try would leave one more time-stamped backup of the files read
  // before it.
  std::vector<std::pair<std::string, std::string>> texts;
  std::error_code ec;
  for (const MemoryFileInfo& f : kMemoryFiles) {
    std::string file(f.file);
    if (!fs::exists(dir / file, ec)) continue;
    auto text = util::read_text_file(dir / file);
    if (!text) return fail("Failed to read " + file + ": " + text.error());
    texts.emplace_back(std::move(file), std::move(*text));
  }

  std::string stamp = util::format_seconds(util::now());
  std::erase(stamp, '-');
  std::erase(stamp, ':');
  // Recorded relative to the repository: the record is committed, a home path must not be.
  const std::string backup = ".quorvel/memory/.migration-backup/" + stamp;
  if (Status made = util::create_dirs_below(repo / ".quorvel", repo / backup); !made)
    return fail("Failed to create migration backup dir: " + made.error());

  store::StoreContents contents;
  std::uint32_t parsed = 0;
  for (const auto& [file, text] : texts) {
    if (Status copied = util::atomic_write_text(repo / backup / file, text); !copied)
      return fail("Failed to back up " + file + ": " + copied.error());
    auto entries = parse_file(file, text);
    parsed += static_cast<std::uint32_t>(entries.size());
    std::move(entries.begin(), entries.end(), std::back_inserter(contents.entries));
  }
  QV_TRY(store::write_store(repo, contents));
  for (const MemoryFileInfo& f : kMemoryFiles) {
    const std::string file(f.file);
    const std::string text = emitter::render_file(contents.entries, file);
    if (Status w = util::atomic_write_text(dir / file, text); !w) return fail("Failed to re-emit " + file + ": " + w.error());
    external_edit::record_emit_hash(repo, file, text);
  }
  const auto written = static_cast<std::uint32_t>(contents.entries.size());
  meta::ProjectMemoryMeta m = meta::read_project_json(repo);
  m.memory_migration = meta::MemoryMigrationRecord{store::now_iso(), written, backup};
  QV_TRY(meta::write_project_json(repo, m));
  observability::log::info("quorvel::memory", "[memory] migrated legacy .md files into entries.jsonl",
            {{"parsed", parsed}, {"written", written}, {"backup", backup}});
  return std::optional<MigrationReport>{MigrationReport{parsed, written, backup}};
}

}  // namespace quorvel::memory::migrator

namespace quorvel::memory::store {

Status initialize_if_needed(const std::filesystem::path& repo) {
  std::error_code ec;
  if (std::filesystem::exists(entries_path(repo), ec)) return ok();
  auto held = lock_project(repo);
  // Another window may have migrated while this one waited for the lock.
  if (std::filesystem::exists(entries_path(repo), ec)) return ok();
  if (meta::read_project_json(repo).memory_migration) return ok();
  auto report = migrator::run(repo);
  if (!report) {
    observability::log::warn("quorvel::memory", "[memory] initialize_if_needed: migration failed", {{"error", report.error()}});
    return fail(report.error());
  }
  if (*report)
    observability::log::info("quorvel::memory", "[memory] initialize_if_needed: legacy .md migrated into entries.jsonl",
              {{"parsed", (*report)->parsed}, {"written", (*report)->written}, {"backup", (*report)->backup_dir}});
  return ok();
}

}  // namespace quorvel::memory::store
