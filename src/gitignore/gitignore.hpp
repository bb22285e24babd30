#pragma once

// Matching paths against the repository's top-level .gitignore, so that the file watcher and the
// file commands skip what git hides. Our own implementation of the .gitignore pattern language:
// "**", "!", a trailing "/", anchoring by a leading or middle "/", "*", "?", bracket classes
// (ranges, "!"/"^" negation, [:alpha:]-style names), backslash escapes, trailing spaces, "#"
// comments and a byte order mark on the first line. Matching is case-sensitive and byte-wise.

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quorvel::gitignore {

// One compiled .gitignore line.
struct Pattern {
  enum class Op : std::uint8_t { Literal, AnyChar, Class, Star, StarStar };
  struct Token {
    Op op;
    char ch = 0;                  // Literal: the byte
    bool slash_follows = false;   // StarStar: the next token is a literal "/" it may swallow
    std::uint16_t class_index = 0;  // Class: index into `classes`
  };

  std::vector<Token> tokens;
  std::vector<std::bitset<256>> classes;
  bool negated = false;    // "!" re-includes
  bool dir_only = false;   // trailing "/"
  bool basename = false;   // no "/" in the pattern: matched against the last path component
  bool never = false;      // a pattern git accepts but that can never match (unknown [:name:])
  bool many_stars = false; // two stars or more: matching keeps the answers it works out

  bool matches(std::string_view candidate, bool is_dir) const;
};

// Compiles one line. None for blank lines and comments; an error text for a line the syntax
// rejects (an unclosed "[", a trailing lone backslash).
Result<std::optional<Pattern>> compile_line(std::string_view line);

// The compiled patterns of one .gitignore file and the root they are relative to. Immutable once
// built; safe to share between threads.
class Matcher {
 public:
  enum class Decision { None, Ignore, Include };

  Matcher(std::string root, std::vector<Pattern> patterns) : root_(std::move(root)), patterns_(std::move(patterns)) {}

  const std::string& root() const { return root_; }
  bool empty() const { return patterns_.empty(); }
  std::size_t size() const { return patterns_.size(); }

  enum class PathKind { File, Directory };

  // The decision for one path relative to the root: the last pattern that matches it decides.
  Decision decide(std::string_view relative, PathKind kind) const;

 private:
  std::string root_;
  std::vector<Pattern> patterns_;
};

// Compiles the text of a .gitignore file rooted at `root`. The error names the offending line.
Result<Matcher> parse_gitignore(std::string root, std::string_view content);

// Builds a matcher from `<repo_root>/.gitignore` only. A missing or unreadable file, or any line
// the syntax rejects, prints "Warning: Failed to read .gitignore at {}: {}" on standard error
// and gives no matcher.
std::optional<Matcher> build_gitignore(const std::filesystem::path& repo_root);

// True when the path is to be skipped: anything inside `<repo_root>/.git`, or what the matcher
// ignores (the path itself, else its nearest parent directory that some pattern decides).
// `path` is absolute under `repo_root` exactly as passed to build_gitignore, or relative to it.
bool should_ignore_path(const std::filesystem::path& path, const std::filesystem::path& repo_root,
                        const std::optional<Matcher>& matcher);

// True when the matcher ignores `relative` (a path relative to its root, "/"-separated) or its
// nearest parent directory that some pattern decides.
bool ignores_relative(const Matcher& matcher, std::string_view relative, bool is_dir);

// Component-by-component prefix test ("/a/b" lies under "/a", "/ab" does not; repeated and
// trailing slashes and "." components do not count). A path lies under itself.
bool lies_under(std::string_view path, std::string_view base);

// The first component of `path` below `base` (compared as by lies_under); none when `path` does
// not lie under `base` or is `base` itself.
std::optional<std::string_view> first_component_below(std::string_view path, std::string_view base);

}  // namespace quorvel::gitignore
