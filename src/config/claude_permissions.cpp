/*
 * Edits the settings.json files and ~/.claude.json, which hold permission rules and acceptance
 * flags. A change reads the whole document, alters its own entries in memory and writes everything
 * back, so unrelated settings survive. Functions that add entries build the missing path with the
 * get_or_insert helpers and fail on a value of the wrong type before writing the file; those that
 * remove or query look keys up without inserting. The Reading mode decides whether a missing or
 * blank file counts as {} or as an error.
 */
#include "config/claude_permissions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/utf8.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::config {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Deeper documents are refused: writing them back recurses once per level.
constexpr int kMaxNesting = 128;

// Thrown to leave the parser from inside its callback. It is not a json::exception, so
// parse_document can give it a message of its own.
struct TooDeep {};

using util::os_error;

// Parse errors come back as a failed Result instead of an exception. The callback sees the root at
// depth 0, so 128 nested containers parse and the 129th is refused. It has to throw, because
// returning false would only drop that value and parsing would go on.
Result<json> parse_document(const std::string& text) {
  auto limit = [](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxNesting)
      throw TooDeep{};
    return true;
  };
  try {
    return json::parse(text, limit);
  } catch (const TooDeep&) {
    return fail("recursion limit exceeded");
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

// How a settings file is read: missing or blank counts as {} (lenient), or the text must parse
// as it is (strict; a missing file is the caller's to handle).
enum class Reading { Lenient, Strict };

// The messages read_document uses for one kind of file: read and parse are prefixes that get the
// cause appended, while root is a whole message.
struct DocTexts {
  const char* read;   // "Failed to read settings.json: "
  const char* parse;  // "Failed to parse settings.json: "
  const char* root;   // "settings.json root is not an object"
};

constexpr DocTexts kSettingsTexts{"Failed to read settings.json: ", "Failed to parse settings.json: ",
                                  "settings.json root is not an object"};
constexpr DocTexts kClaudeJsonTexts{"Failed to read ~/.claude.json: ", "Failed to parse ~/.claude.json: ",
                                    "~/.claude.json root is not an object"};

// stat follows links, so a link to a missing file counts as absent, and so does a path that cannot
// be reached.
bool metadata_readable(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

Result<json> read_document(const fs::path& path, Reading reading, const DocTexts& texts) {
  // Only Lenient stops here; Strict goes on to the read and reports its failure.
  if (reading == Reading::Lenient && !metadata_readable(path)) return json::object();
  auto text = util::read_text_file(path);
  if (!text) return fail(texts.read + text.error());
  // Blank text is not valid JSON: Lenient starts over from {}, while Strict lets the parser refuse
  // it.
  if (reading == Reading::Lenient && util::trim(*text).empty()) return json::object();
  auto doc = parse_document(*text);
  if (!doc) return fail(texts.parse + doc.error());
  // Callers look up and insert keys on the root, which needs an object; a file holding just []
  // parses but stops here.
  if (!doc->is_object()) return fail(texts.root);
  return doc;
}

// The settings files are often links into a dotfiles repository: write through the link, as an
// in-place rewrite would. The replaced file keeps its permissions (~/.claude.json may hold
// credentials).
Status write_document(const fs::path& path, const json& doc, const std::string& serialize_prefix,
                      const std::string& write_prefix) {
  // Serialised in full before the file is touched: dump throws on strings that are not valid
  // UTF-8, and the file then stays as it was. json keeps object keys sorted, so a rewrite puts
  // them in alphabetical order.
  std::string text;
  try {
    text = doc.dump(2);
  } catch (const json::exception& e) {
    return fail(serialize_prefix + e.what());
  }
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::canonical(path, ec);
    // When canonical fails, as it does for a dangling link, target stays the link's own path.
    if (!ec) target = resolved;
  }
  auto written = util::atomic_write(target, text);
  if (!written) return fail(write_prefix + written.error().cause);
  return ok();
}

// Compares exactly. The type test must come first, since get_ref throws on an entry that is not a
// string.
bool holds_string(const json& array, std::string_view value) {
  return std::any_of(array.begin(), array.end(),
                     [&](const json& e) { return e.is_string() && e.get_ref<const std::string&>() == value; });
}

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

// Covers the three allow tables whether or not their tier is on, which is how
// ensure_project_claude_permissions spots rules of a tier that is now off.
bool is_known_tier_rule(std::string_view rule) {
  return in_table(kTier1ReadInspections, rule) || in_table(kTier2ScopedFilesystem, rule) ||
         in_table(kTier3WorkflowWrites, rule);
}

bool is_per_tool_mcp_rule(const json& e) {
  if (!e.is_string()) return false;
  const auto& s = e.get_ref<const std::string&>();
  return s.size() >= kMcpPerToolPrefix.size() && s.starts_with(kMcpPerToolPrefix);
}

// Gets `key` of `object`, inserting an empty object or array when absent; fails when present
// with another type.
Result<json*> get_or_insert_object(json& object, const char* key, const char* wrong_type) {
  // emplace leaves an entry that is already there untouched and returns it, so one lookup serves
  // both cases. The pointer leads into the object and lasts only as long as that entry.
  auto [it, inserted] = object.emplace(key, json::object());
  (void)inserted;
  if (!it->is_object()) return fail(wrong_type);
  return &*it;
}

Result<json*> get_or_insert_array(json& object, const char* key, const char* wrong_type) {
  auto [it, inserted] = object.emplace(key, json::array());
  (void)inserted;
  if (!it->is_array()) return fail(wrong_type);
  return &*it;
}

Status create_dir(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  // Only the folder itself is made: its parent (the project, or the home folder) must be there.
  util::create_dirs_below(dir.parent_path(), dir, ec);
  if (ec) return fail(prefix + os_error(ec));
  return ok();
}

fs::path user_settings_path(const fs::path& home) { return home / ".claude" / "settings.json"; }

template <std::size_t N>
std::vector<std::string> to_strings(const std::array<std::string_view, N>& table) {
  return {table.begin(), table.end()};
}

}  // namespace

nlohmann::ordered_json PermissionTierRulesResponse::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["tier1ReadInspections"] = tier1_read_inspections;
  j["tier2ScopedFilesystem"] = tier2_scoped_filesystem;
  j["tier3WorkflowWrites"] = tier3_workflow_writes;
  j["deny"] = deny;
  return j;
}

PermissionTierRulesResponse get_permission_tier_rules() {
  return {to_strings(kTier1ReadInspections), to_strings(kTier2ScopedFilesystem), to_strings(kTier3WorkflowWrites),
          to_strings(kDenyRules)};
}

// Brings the project's settings in line with the tier switches: rules of tiers that are on are
// added, rules of tiers that are off are removed, and entries outside the tables stay. Running it
// again with the same switches leaves both lists unchanged.
Status ensure_project_claude_permissions(const fs::path& repo, TierSwitches tiers) {
  fs::path dir = repo / ".claude";
  fs::path path = dir / "settings.json";
  // A cloned repository can commit `.claude` or its settings.json as a link to any file of the
  // builder's: the grant is only ever written inside the project.
  QV_TRY(util::check_write_inside(dir, repo));
  QV_TRY(create_dir(dir, "Failed to create .claude/: "));
  // A second check is needed because settings.json can be a link of its own even when the folder
  // is not, and write_document follows links.
  QV_TRY(util::check_write_inside(path, repo));
  auto doc = read_document(path, Reading::Lenient, kSettingsTexts);
  if (!doc) return fail(doc.error());

  auto permissions = get_or_insert_object(*doc, "permissions", "permissions is not an object");
  if (!permissions) return fail(permissions.error());

  std::vector<std::string_view> desired;
  if (tiers.tier1) desired.insert(desired.end(), kTier1ReadInspections.begin(), kTier1ReadInspections.end());
  if (tiers.tier2) desired.insert(desired.end(), kTier2ScopedFilesystem.begin(), kTier2ScopedFilesystem.end());
  if (tiers.tier3) desired.insert(desired.end(), kTier3WorkflowWrites.begin(), kTier3WorkflowWrites.end());
  auto is_desired = [&](std::string_view rule) { return std::find(desired.begin(), desired.end(), rule) != desired.end(); };

  auto allow = get_or_insert_array(**permissions, "allow", "permissions.allow is not an array");
  if (!allow) return fail(allow.error());
  json kept = json::array();
  // With tier1 on and tier3 off, a tier 3 rule found in the file is dropped unless an enabled
  // table lists it too. Rules in no table and entries that are not strings stay, in their old
  // order.
  for (auto& e : **allow) {
    if (e.is_string()) {
      const auto& s = e.get_ref<const std::string&>();
      if (is_known_tier_rule(s) && !is_desired(s)) continue;
    }
    // Moving empties the old entry, which does no harm because the whole allow array is replaced
    // by kept below.
    kept.push_back(std::move(e));
  }
  for (auto rule : desired)
    if (!holds_string(kept, rule)) kept.push_back(std::string(rule));
  **allow = std::move(kept);

  // Deny rules are added whatever the switches say, and nothing is removed from this list.
  auto deny = get_or_insert_array(**permissions, "deny", "permissions.deny is not an array");
  if (!deny) return fail(deny.error());
  for (auto rule : kDenyRules)
    if (!holds_string(**deny, rule)) (*deny)->push_back(std::string(rule));

  return write_document(path, *doc, "Failed to serialize settings.json: ", "Failed to write settings.json: ");
}

// Creates the file, the projects object and the repository's entry as needed, then sets one flag;
// other projects and the entry's other keys stay as they are.
Status ensure_claude_directory_trusted(const fs::path& home, const fs::path& repo) {
  fs::path path = home / ".claude.json";
  auto doc = read_document(path, Reading::Lenient, kClaudeJsonTexts);
  if (!doc) return fail(doc.error());
  auto projects = get_or_insert_object(*doc, "projects", "~/.claude.json projects is not an object");
  if (!projects) return fail(projects.error());
  // The key is the path as the caller spells it, not resolved, so setting, checking and removing
  // the flag must get the same spelling. lossy_utf8 is applied because dump refuses text that is
  // not valid UTF-8.
  auto entry = get_or_insert_object(**projects, util::lossy_utf8(repo.native()).c_str(),
                                    "~/.claude.json projects entry is not an object");
  if (!entry) return fail(entry.error());
  (**entry)["hasTrustDialogAccepted"] = true;
  return write_document(path, *doc, "Failed to serialize ~/.claude.json: ", "Failed to write ~/.claude.json: ");
}

namespace {

// The repository's entry in ~/.claude.json, when the file and the entry exist.
json* trust_entry(json& doc, const fs::path& repo) {
  // find does not insert, so a lookup leaves the document as it was. A value of the wrong type
  // counts as no entry here, whereas ensure_claude_directory_trusted fails on it.
  auto projects = doc.find("projects");
  if (projects == doc.end() || !projects->is_object()) return nullptr;
  auto entry = projects->find(util::lossy_utf8(repo.native()));
  if (entry == projects->end() || !entry->is_object()) return nullptr;
  return &*entry;
}

}  // namespace

// A missing file, entry or flag answers false, but text that cannot be read or parsed is a
// failure. Only the boolean true counts; the string "true" gives false.
Result<bool> is_claude_directory_trusted(const fs::path& home, const fs::path& repo) {
  const fs::path path = home / ".claude.json";
  if (!metadata_readable(path)) return false;
  QV_TRY_ASSIGN(json doc, read_document(path, Reading::Lenient, kClaudeJsonTexts));
  const json* entry = trust_entry(doc, repo);
  if (!entry) return false;
  auto it = entry->find("hasTrustDialogAccepted");
  return it != entry->end() && it->is_boolean() && it->get<bool>();
}

Status remove_claude_directory_trusted(const fs::path& home, const fs::path& repo) {
  const fs::path path = home / ".claude.json";
  if (!metadata_readable(path)) return ok();
  QV_TRY_ASSIGN(json doc, read_document(path, Reading::Strict, kClaudeJsonTexts));
  json* entry = trust_entry(doc, repo);
  // Only the flag goes, and the entry keeps its other keys. With nothing to remove, the file is
  // not rewritten.
  if (!entry || entry->erase("hasTrustDialogAccepted") == 0) return ok();
  return write_document(path, doc, "Failed to serialize ~/.claude.json: ", "Failed to write ~/.claude.json: ");
}

// Replaces the per-tool MCP rules in the user's settings with the single wildcard rule. A missing
// file starts as {}, but an existing one must parse, so a blank file is refused instead of
// overwritten.
Status ensure_user_claude_mcp_permissions(const fs::path& home) {
  fs::path dir = home / ".claude";
  QV_TRY(create_dir(dir, "Failed to create " + dir.string() + ": "));
  fs::path path = user_settings_path(home);
  json doc = json::object();
  if (metadata_readable(path)) {
    QV_TRY_ASSIGN(doc, read_document(path, Reading::Strict, kSettingsTexts));
  }
  auto permissions = get_or_insert_object(doc, "permissions", "permissions is not an object");
  if (!permissions) return fail(permissions.error());
  auto allow = get_or_insert_array(**permissions, "allow", "permissions.allow is not an array");
  if (!allow) return fail(allow.error());
  auto& list = **allow;
  // remove_if moves the kept entries forward in their order and erase cuts the tail. The wildcard
  // is looked for only after this, so it is in the list at the end whatever was removed.
  list.erase(std::remove_if(list.begin(), list.end(), is_per_tool_mcp_rule), list.end());
  if (!holds_string(list, kMcpWildcardRule)) list.push_back(std::string(kMcpWildcardRule));
  return write_document(path, doc, "Failed to serialize settings.json: ", "Failed to write settings.json: ");
}

// Takes out both the wildcard and the per-tool rules, then drops containers left empty: if allow
// held only the wildcard and permissions held only allow, the document ends as {}. A file without
// permissions is not rewritten; otherwise it is written even when no rule matched.
Status remove_user_claude_mcp_permissions(const fs::path& home) {
  fs::path path = user_settings_path(home);
  if (!metadata_readable(path)) return ok();
  auto doc = read_document(path, Reading::Strict, kSettingsTexts);
  if (!doc) return fail(doc.error());
  auto it = doc->find("permissions");
  if (it == doc->end()) return ok();
  if (!it->is_object()) return fail("permissions is not an object");
  json& permissions = *it;
  if (auto allow = permissions.find("allow"); allow != permissions.end()) {
    if (!allow->is_array()) return fail("permissions.allow is not an array");
    allow->erase(std::remove_if(allow->begin(), allow->end(),
                                [](const json& e) {
                                  return is_per_tool_mcp_rule(e) ||
                                         (e.is_string() && e.get_ref<const std::string&>() == kMcpWildcardRule);
                                }),
                 allow->end());
    if (allow->empty()) permissions.erase(allow);
  }
  // Tested last, since erasing allow may be what empties permissions; a deny list keeps it in
  // place.
  if (permissions.empty()) doc->erase(it);
  return write_document(path, *doc, "Failed to serialize settings.json: ", "Failed to write settings.json: ");
}

// Parses by itself instead of through read_document, because a root that is not an object means
// false here, not a failure. Blank or malformed text still fails, and only an exact match of the
// wildcard counts.
Result<bool> is_user_claude_mcp_wildcard_present(const fs::path& home) {
  fs::path path = user_settings_path(home);
  if (!metadata_readable(path)) return false;
  auto text = util::read_text_file(path);
  if (!text) return fail(kSettingsTexts.read + text.error());
  auto doc = parse_document(*text);
  if (!doc) return fail(kSettingsTexts.parse + doc.error());
  if (!doc->is_object()) return false;
  auto permissions = doc->find("permissions");
  if (permissions == doc->end() || !permissions->is_object()) return false;
  auto allow = permissions->find("allow");
  if (allow == permissions->end() || !allow->is_array()) return false;
  return holds_string(*allow, kMcpWildcardRule);
}

// A missing or blank file starts as {}, other settings are kept, and the flag replaces whatever
// value it had.
Status ensure_claude_bypass_permissions_accepted(const fs::path& home) {
  fs::path dir = home / ".claude";
  QV_TRY(create_dir(dir, "Failed to create " + dir.string() + ": "));
  fs::path path = user_settings_path(home);
  auto doc = read_document(path, Reading::Lenient, kSettingsTexts);
  if (!doc) return fail(doc.error());
  (*doc)["skipDangerousModePermissionPrompt"] = true;
  return write_document(path, *doc, "Failed to serialize settings.json: ", "Failed to write settings.json: ");
}

// Lenient reading makes a missing or blank file answer false, while malformed text is a failure.
Result<bool> is_claude_bypass_permissions_accepted(const fs::path& home) {
  fs::path path = user_settings_path(home);
  auto doc = read_document(path, Reading::Lenient, kSettingsTexts);
  if (!doc) return fail(doc.error());
  auto it = doc->find("skipDangerousModePermissionPrompt");
  return it != doc->end() && it->is_boolean() && it->get<bool>();
}

// A missing file, or one without the flag, is left alone; a blank one fails the strict parse.
Status remove_claude_bypass_permissions_accepted(const fs::path& home) {
  fs::path path = user_settings_path(home);
  if (!metadata_readable(path)) return ok();
  auto doc = read_document(path, Reading::Strict, kSettingsTexts);
  if (!doc) return fail(doc.error());
  if (doc->erase("skipDangerousModePermissionPrompt") == 0) return ok();
  return write_document(path, *doc, "Failed to serialize settings.json: ", "Failed to write settings.json: ");
}

}  // namespace quorvel::config
