#pragma once

// Who the builder at this machine is: a GitHub account when `gh` is signed in, else the name and
// e-mail address of the global git configuration, else an anonymous "Local builder". Cached per
// user in ~/.quorvel/identity.json.

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"
#include "util/time.hpp"

namespace quorvel::identity {

enum class IdentitySource { Github, GitConfig, DeviceId };

struct BuilderIdentity {
  std::string display_name;
  std::optional<std::string> login;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  util::SysTime resolved_at{};
  IdentitySource source = IdentitySource::DeviceId;
  std::optional<bool> posthog_aliased;
};

// "github", "git_config", "device_id" (the file's spelling).
const char* source_file_name(IdentitySource source);
// "github", "git-config", "device-id" (the page's and presence's spelling).
const char* source_display_name(IdentitySource source);

std::optional<std::filesystem::path> default_identity_path();
std::optional<BuilderIdentity> read_cached_identity(const std::filesystem::path& path);
Status write_identity(const std::filesystem::path& path, const BuilderIdentity& identity);
BuilderIdentity fallback_device_id();

// A GitHub login: 1 to 39 ASCII letters, digits or single inner hyphens, not starting with a
// hyphen. Error: "must be a valid GitHub username". (Implemented in github_handle.cpp.)
Status validate_github_handle(std::string_view handle);

}  // namespace quorvel::identity
