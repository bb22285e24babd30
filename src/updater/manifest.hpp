#pragma once

// The release manifest the updater fetches, and version order.
//
//   {"version": "1.4.0", "notes": "...", "pub_date": "2026-03-05T09:04:07Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../quorvel", "signature": "<minisign>"}}}

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::updater {

// MAJOR.MINOR.PATCH with an optional pre-release ("-rc.1") and build part ("+abc"), an optional
// leading "v". Order as semantic versioning orders it: build parts do not count, a pre-release
// comes before its release.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

std::optional<Version> parse_version(std::string_view text);

struct PlatformBundle {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;  // as written
  Version parsed;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<PlatformBundle> bundle;  // the entry of the platform asked for
};

// Reads a manifest and picks the platform's entry. Errors: "Invalid update manifest: <reason>".
Result<Manifest> parse_manifest(std::string_view text, std::string_view platform);

}  // namespace quorvel::updater
