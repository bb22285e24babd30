/*
 * Cuts the repository or project path out of an issue URL by plain text matching: schemes are
 * stripped first, then each extractor looks for its own path layout and returns nullopt when that
 * layout is absent.
 */
#include "mcp/tools/external_issue/external_issue.hpp"

namespace quorvel::mcp::tools {

namespace {

constexpr std::string_view kGithubHost = "github.com/";

// Every leading "https://", then every leading "http://" (in that order only).
std::string_view strip_schemes(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  return url;
}

}  // namespace

std::optional<std::string> extract_github_repo(std::string_view url) {
  std::string_view rest = strip_schemes(url);
  if (!rest.starts_with(kGithubHost)) return std::nullopt;
  rest.remove_prefix(kGithubHost.size());
  // At most three parts: owner, repository, and everything after.
  std::size_t first = rest.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view owner = rest.substr(0, first);
  std::string_view after = rest.substr(first + 1);
  // With no further slash find gives npos and substr takes all that is left, so github.com/o/r and
  // github.com/o/r/issues/5 both yield o/r.
  std::string_view repo = after.substr(0, after.find('/'));
  return std::string(owner) + "/" + std::string(repo);
}

std::optional<std::string> extract_gitlab_project(std::string_view url) {
  std::string_view rest = strip_schemes(url);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The host is dropped without being compared, and nested groups survive: host/a/b/c/-/issues/7
  // gives a/b/c.
  rest.remove_prefix(slash + 1);
  std::size_t issues = rest.find("/-/issues/");
  if (issues == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, issues));
}

}  // namespace quorvel::mcp::tools
