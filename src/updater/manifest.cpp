/*
 * Reads the release manifest and defines how versions are parsed and ordered. `parse_manifest`
 * checks the document from the outside in, passes its version text to `parse_version` and keeps
 * the entry of one platform. Parsing is strict so that the ordering can rely on it: identifiers
 * are non-empty, and those made of digits fit the number type. The first problem found ends the
 * parse with its own error.
 */
#include "updater/manifest.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>

namespace quorvel::updater {

namespace {

// Accepts "0" and "10"; refuses "", "01", "1a" and a value too large for the type. The check of
// `end` is what catches trailing characters.
std::optional<unsigned long long> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Gives one part more than there are separators, so "1..2" yields an empty middle part and ""
// yields one empty part, which callers must reject. The parts are views into `s` and must not
// outlive its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Numbers compare by value, so "2" comes before "10", although as text it would come after.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  auto na = number(a), nb = number(b);
  if (na && nb) return *na <=> *nb;
  if (na) return std::strong_ordering::less;  // numeric identifiers sort before others
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Missing, null and non-string values all give none. A numeric "version" is therefore reported as
// "no version", and a numeric "notes" is ignored.
std::optional<std::string> optional_text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  if (a.pre.empty()) return std::strong_ordering::greater;  // a release comes after its pre-releases
  if (b.pre.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  // With all shared identifiers equal, the shorter list comes first: "1.0.0-rc" is before
  // "1.0.0-rc.1".
  return a.pre.size() <=> b.pre.size();
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // The build part is cut off before the search for '-', because it may contain one itself:
  // "1.2.3+a-b" is a release, not a pre-release. It is checked but not stored.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (part.empty() || !std::all_of(part.begin(), part.end(), identifier_char)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (part.empty() || !std::all_of(part.begin(), part.end(), identifier_char)) return std::nullopt;
      // An all-digit identifier too large for the number type is refused here too; otherwise
      // `compare_identifier` would order it as text.
      if (std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) && !number(part))
        return std::nullopt;  // numeric identifiers carry no leading zero
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

Result<Manifest> parse_manifest(std::string_view text, std::string_view platform) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line tests.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("Invalid update manifest: not a JSON object");
  Manifest m;
  auto version = optional_text(doc, "version");
  if (!version) return fail("Invalid update manifest: no version");
  auto parsed = parse_version(*version);
  if (!parsed) return fail("Invalid update manifest: version " + *version + " is not a semantic version");
  m.version = *version;
  if (m.version.starts_with('v')) m.version.erase(0, 1);
  m.parsed = *parsed;
  m.notes = optional_text(doc, "notes");
  m.pub_date = optional_text(doc, "pub_date");
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail("Invalid update manifest: no platforms");
  auto entry = platforms->find(std::string(platform));
  // A platform that is not listed is no error: `bundle` stays empty and the rest of the manifest
  // is returned. An entry that is present must be complete.
  if (entry != platforms->end()) {
    if (!entry->is_object()) return fail("Invalid update manifest: the entry of " + std::string(platform) +
                                         " is not an object");
    auto url = optional_text(*entry, "url");
    auto signature = optional_text(*entry, "signature");
    if (!url || !signature)
      return fail("Invalid update manifest: the entry of " + std::string(platform) + " lacks its url or signature");
    m.bundle = PlatformBundle{*url, *signature};
  }
  return m;
}

}  // namespace quorvel::updater
