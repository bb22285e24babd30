/*
 * Decides whether a path is hidden by a .gitignore file. The file's text is split into lines, each
 * line is compiled into a list of tokens, and a backtracking matcher runs those tokens against a
 * path made relative to the root. The last pattern that matches a path decides, and an undecided
 * path is settled by its nearest decided parent directory. One rejected line discards the whole
 * file, leaving only the built-in rule for the .git directory. Compiled patterns do not change
 * afterwards; the working memory of a match is kept per call or per thread.
 */
#include "gitignore/gitignore.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "util/file_text.hpp"
#include "util/terminal_text.hpp"

namespace quorvel::gitignore {

namespace {

// ------------------------------------------------------------------------------------------
// Path components, the way a path library splits them: a leading "/" is a component of its own,
// empty segments and "." segments after the first are skipped.

class Components {
 public:
  // Holds a view, so the text must outlive this object and the parts it hands out.
  explicit Components(std::string_view s) : s_(s) {}

  // "/a//./b/" gives "/", "a", "b" and then nothing, while "./a" gives "." and "a" because a
  // leading "." is kept.
  std::optional<std::string_view> next() {
    if (pos_ == 0 && !s_.empty() && s_[0] == '/') {
      pos_ = 1;
      first_ = false;
      return s_.substr(0, 1);
    }
    while (pos_ < s_.size()) {
      std::size_t end = s_.find('/', pos_);
      if (end == std::string_view::npos) end = s_.size();
      std::string_view part = s_.substr(pos_, end - pos_);
      bool was_first = first_;
      pos_ = end + 1;
      first_ = false;
      if (part.empty()) continue;
      if (part == "." && !was_first) continue;
      return part;
    }
    return std::nullopt;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  bool first_ = true;
};

// ------------------------------------------------------------------------------------------
// Pattern compilation

// Trailing spaces are dropped unless escaped with a backslash.
void trim_trailing_spaces(std::string& s) {
  // Start of the current run of spaces, or npos after any other byte. In "a b  " the run that
  // reaches the end starts at index 3, so "a b" remains.
  std::size_t last_space = std::string::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ') {
      if (last_space == std::string::npos) last_space = i;
    } else if (c == '\\') {
      // The escaped byte is skipped and cannot start a run: of two spaces after a backslash, only
      // the second is dropped.
      ++i;
      if (i >= s.size()) return;
      last_space = std::string::npos;
    } else {
      last_space = std::string::npos;
    }
  }
  if (last_space != std::string::npos) s.resize(last_space);
}

// Fixed ASCII ranges instead of the <cctype> functions: the locale has no say, and bytes from 0x80
// up belong to no named class.
bool ascii_upper(unsigned c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(unsigned c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(unsigned c) { return c >= '0' && c <= '9'; }
bool ascii_alpha(unsigned c) { return ascii_upper(c) || ascii_lower(c); }
bool ascii_space(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool ascii_print(unsigned c) { return c >= 0x20 && c <= 0x7e; }

// Fills `set` with the members of a [:name:] class; false for an unknown name.
bool named_class(std::string_view name, std::bitset<256>& set) {
  bool (*pred)(unsigned) = nullptr;
  if (name == "alnum") pred = [](unsigned c) { return ascii_alpha(c) || ascii_digit(c); };
  else if (name == "alpha") pred = ascii_alpha;
  else if (name == "blank") pred = [](unsigned c) { return c == ' ' || c == '\t'; };
  else if (name == "cntrl") pred = [](unsigned c) { return c < 0x20 || c == 0x7f; };
  else if (name == "digit") pred = ascii_digit;
  else if (name == "graph") pred = [](unsigned c) { return ascii_print(c) && c != ' '; };
  else if (name == "lower") pred = ascii_lower;
  else if (name == "print") pred = ascii_print;
  else if (name == "punct")
    pred = [](unsigned c) { return ascii_print(c) && c != ' ' && !ascii_alpha(c) && !ascii_digit(c); };
  else if (name == "space") pred = ascii_space;
  else if (name == "upper") pred = ascii_upper;
  else if (name == "xdigit")
    pred = [](unsigned c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  else return false;
  // Adds to the set without clearing it, so that "[[:digit:]_]" keeps both its parts.
  for (unsigned c = 0; c < 256; ++c)
    if (pred(c)) set.set(c);
  return true;
}

const char* const kUnclosedClass = "unclosed character class; missing ']'";

// Parses the bracket expression starting at body[i] == '['. On success `i` is just past the "]".
Result<std::bitset<256>> parse_class(std::string_view body, std::size_t& i, bool& never) {
  std::size_t p = i + 1;
  std::size_t n = body.size();
  std::bitset<256> set;
  bool negated = false;
  if (p < n && (body[p] == '!' || body[p] == '^')) {
    negated = true;
    ++p;
  }
  // Set to -1 after a range or a named class, which cannot start another range: "[a-c-e]" means
  // "a" to "c", "-" and "e".
  int prev = -1;  // the previous single member, start of a possible range
  bool first = true;
  while (true) {
    if (p >= n) return fail(kUnclosedClass);
    unsigned char c = static_cast<unsigned char>(body[p]);
    // A "]" in first place, also after the negation sign, is a member: "[]a]" matches "]" or "a".
    if (c == ']' && !first) break;
    first = false;
    if (c == '\\') {
      ++p;
      if (p >= n) return fail(kUnclosedClass);
      unsigned char e = static_cast<unsigned char>(body[p]);
      set.set(e);
      prev = e;
      ++p;
    } else if (c == '-' && prev >= 0 && p + 1 < n && body[p + 1] != ']') {
      // A range needs a member before the "-" and something other than "]" after it; in "[a-]" the
      // "-" is an ordinary member.
      ++p;
      unsigned char hi = static_cast<unsigned char>(body[p]);
      if (hi == '\\') {
        ++p;
        if (p >= n) return fail(kUnclosedClass);
        hi = static_cast<unsigned char>(body[p]);
      }
      // The start was already added as a single member, so "[z-a]" still matches "z".
      for (int ch = prev; ch <= hi; ++ch) set.set(static_cast<std::size_t>(ch));  // reversed: empty
      prev = -1;
      ++p;
    } else if (c == '[' && p + 1 < n && body[p + 1] == ':') {
      std::size_t s = p + 2;
      std::size_t q = s;
      while (q < n && body[q] != ']') ++q;
      if (q >= n) return fail(kUnclosedClass);
      // The first test keeps the colon of the opening "[:" from also serving as the closing one,
      // as in "[[:]".
      if (q < s + 1 || body[q - 1] != ':') {
        // No ":]": the "[" is an ordinary member.
        set.set('[');
        prev = '[';
        ++p;
        continue;
      }
      // Parsing goes on, so a syntax error later in the line is still reported. The flag is only
      // ever raised, because one line can hold several classes.
      if (!named_class(body.substr(s, q - s - 1), set)) never = true;
      prev = -1;
      p = q + 1;
    } else {
      set.set(c);
      prev = c;
      ++p;
    }
  }
  i = p + 1;
  if (negated) set.flip();
  // Has to follow the flip, which would otherwise put "/" into a negated class such as "[!a]".
  set.reset('/');  // a class never matches the separator
  return set;
}

// ------------------------------------------------------------------------------------------
// Matching: a backtracking matcher whose failures tell the enclosing star how far retrying can
// help, which keeps patterns with many stars linear in practice.

enum class Res : std::uint8_t { Match, NoMatch, AbortAll, AbortToStarStar };

// One candidate matched against one pattern. The answer from a place in the pattern and a place in
// the candidate depends on nothing else, so with two stars or more each pair is worked out once
// (`known`, 0 for not yet): without that, a committed line of many stars ("**/**/**/...",
// "*a*a*a...b") costs time exponential in their number on a deep path, and one such line would hold
// the file watcher and every file listing for hours.
// A pattern longer than a few thousand tokens against a long path keeps its answers in a map, so
// the table never grows past `kDenseKnownLimit` bytes.
constexpr std::size_t kDenseKnownLimit = std::size_t{1} << 20;

// Borrows everything it points to for the length of one match. At most one of the two stores is
// set; with neither, answers are not kept.
struct MatchRun {
  const Pattern& pat;
  std::string_view s;
  std::uint8_t* known = nullptr;  // (tokens + 1) x (candidate + 1) answers, stored as Res + 1
  std::unordered_map<std::size_t, Res>* sparse = nullptr;
};

Res match_from(const MatchRun& run, std::size_t ti, std::size_t si);

Res match_at(const MatchRun& run, std::size_t ti, std::size_t si) {
  // Row by token, column by byte: with a candidate of 4 bytes a row has 5 cells, so token 2 at
  // byte 3 is cell 13. The extra column stands for the end of the candidate.
  const std::size_t key = ti * (run.s.size() + 1) + si;
  if (run.known) {
    std::uint8_t& slot = run.known[key];
    // The reference is held across the recursion, which is valid because the table keeps its size
    // during a run.
    if (slot == 0) slot = static_cast<std::uint8_t>(static_cast<std::uint8_t>(match_from(run, ti, si)) + 1);
    return static_cast<Res>(slot - 1);
  }
  if (run.sparse) {
    if (auto found = run.sparse->find(key); found != run.sparse->end()) return found->second;
    // Worked out before inserting, as the nested calls insert into the same map.
    const Res r = match_from(run, ti, si);
    run.sparse->emplace(key, r);
    return r;
  }
  return match_from(run, ti, si);
}

// Steps through tokens and bytes together until a star, which tries the rest of the pattern by
// recursion. NoMatch means that this place failed and a star before it may take one byte more.
// AbortAll means that the candidate ran out, so longer stars cannot help. AbortToStarStar means
// that a "/" is in the way, which only an enclosing "**" can cross.
Res match_from(const MatchRun& run, std::size_t ti, std::size_t si) {
  const Pattern& pat = run.pat;
  const std::string_view s = run.s;
  const auto& toks = pat.tokens;
  for (; ti < toks.size(); ++ti, ++si) {
    const auto& tok = toks[ti];
    bool is_star = tok.op == Pattern::Op::Star || tok.op == Pattern::Op::StarStar;
    // An earlier star that took more bytes would leave even fewer for this token. Stars are exempt
    // because they can match nothing.
    if (si >= s.size() && !is_star) return Res::AbortAll;
    switch (tok.op) {
      case Pattern::Op::Literal:
        if (s[si] != tok.ch) return Res::NoMatch;
        break;
      case Pattern::Op::AnyChar:
        if (s[si] == '/') return Res::NoMatch;
        break;
      case Pattern::Op::Class:
        if (!pat.classes[tok.class_index].test(static_cast<unsigned char>(s[si]))) return Res::NoMatch;
        break;
      case Pattern::Op::Star:
      case Pattern::Op::StarStar: {
        bool match_slash = tok.op == Pattern::Op::StarStar;
        // "**/" also matches no directory at all.
        if (match_slash && tok.slash_follows && match_at(run, ti + 2, si) == Res::Match) return Res::Match;
        if (ti + 1 == toks.size()) {
          if (!match_slash && s.find('/', si) != std::string_view::npos) return Res::AbortToStarStar;
          return Res::Match;
        }
        // The star takes the bytes from si up to k, beginning with none at all.
        for (std::size_t k = si; k < s.size(); ++k) {
          Res r = match_at(run, ti + 1, k);
          if (r != Res::NoMatch) {
            // The innermost "**" treats AbortToStarStar as an ordinary failure and tries its next
            // byte; other stars hand it outwards at once.
            if (!match_slash || r != Res::AbortToStarStar) return r;
          } else if (!match_slash && s[k] == '/') {
            // A longer star would have to take this "/". With "a*c" on "ab/c", trying "c" fails at
            // "b" and at "/", and the search stops there.
            return Res::AbortToStarStar;
          }
        }
        return Res::AbortAll;
      }
    }
  }
  // Left-over bytes are a plain NoMatch so that a star can start later: "*ab" on "abab" fails with
  // the first "ab" and succeeds with the second.
  return si == s.size() ? Res::Match : Res::NoMatch;
}

// The warnings quote the committed ignore file's lines.
void print_line(const std::string& line) {
  std::string with_newline = util::printable_text(line) + "\n";
  std::fwrite(with_newline.data(), 1, with_newline.size(), stderr);
}


}  // namespace

// An empty base has no components, so every path lies under it.
bool lies_under(std::string_view path, std::string_view base) {
  Components pc(path);
  Components bc(base);
  while (auto b = bc.next()) {
    auto p = pc.next();
    if (!p || *p != *b) return false;
  }
  return true;
}

std::optional<std::string_view> first_component_below(std::string_view path, std::string_view base) {
  Components pc(path);
  Components bc(base);
  while (auto b = bc.next()) {
    auto p = pc.next();
    if (!p || *p != *b) return std::nullopt;
  }
  return pc.next();
}

// The steps depend on their order: trailing spaces hide a trailing "/", and the "!" hides a
// leading one.
Result<std::optional<Pattern>> compile_line(std::string_view line) {
  // Looks at the raw first byte, so "\#" passes and becomes a literal "#" further down.
  if (line.empty() || line[0] == '#') return std::optional<Pattern>{};
  std::string s(line);
  trim_trailing_spaces(s);
  std::string_view body = s;
  Pattern pat;
  if (!body.empty() && body[0] == '!') {
    pat.negated = true;
    body.remove_prefix(1);
  }
  if (!body.empty() && body.back() == '/') {
    pat.dir_only = true;
    body.remove_suffix(1);
  }
  if (body.empty()) return std::optional<Pattern>{};
  // Judged after the trailing "/" is gone but before the leading one is: "build/" matches at any
  // depth, while "/build" and "a/b" are tied to the root.
  pat.basename = body.find('/') == std::string_view::npos;
  if (!pat.basename && body[0] == '/') body.remove_prefix(1);
  if (body.empty()) return std::optional<Pattern>{};

  const std::size_t n = body.size();
  std::size_t i = 0;
  while (i < n) {
    char c = body[i];
    if (c == '\\') {
      if (i + 1 >= n) return fail("error parsing glob '" + s + "': dangling '\\'");
      pat.tokens.push_back({Pattern::Op::Literal, body[i + 1]});
      i += 2;
    } else if (c == '?') {
      pat.tokens.push_back({Pattern::Op::AnyChar});
      ++i;
    } else if (c == '*') {
      std::size_t j = i;
      while (j < n && body[j] == '*') ++j;
      bool starstar = j - i >= 2 && (i == 0 || body[i - 1] == '/') &&
                      (j == n || body[j] == '/' || (body[j] == '\\' && j + 1 < n && body[j + 1] == '/'));
      Pattern::Token tok{starstar ? Pattern::Op::StarStar : Pattern::Op::Star};
      // match_from skips two tokens on this flag, which relies on the "/" being pushed next as a
      // Literal of its own.
      tok.slash_follows = starstar && j < n && body[j] == '/';
      // "**/**/" is "**/": any number of folders either way. Kept as one, a committed line of
      // thousands of them cannot make the matcher recurse once per repetition without consuming
      // a byte, which would overflow the stack.
      const std::size_t t = pat.tokens.size();
      if (tok.slash_follows && t >= 2 && pat.tokens[t - 2].op == Pattern::Op::StarStar &&
          pat.tokens[t - 2].slash_follows && pat.tokens[t - 1].op == Pattern::Op::Literal &&
          pat.tokens[t - 1].ch == '/') {
        i = j + 1;
        continue;
      }
      pat.tokens.push_back(tok);
      i = j;
    } else if (c == '[') {
      auto set = parse_class(body, i, pat.never);
      if (!set) return fail("error parsing glob '" + s + "': " + set.error());
      Pattern::Token tok{Pattern::Op::Class};
      tok.class_index = static_cast<std::uint16_t>(pat.classes.size());
      pat.classes.push_back(*set);
      pat.tokens.push_back(tok);
    } else {
      pat.tokens.push_back({Pattern::Op::Literal, c});
      ++i;
    }
  }
  // A single star has no other star to multiply its retries, so such patterns are matched without
  // a table.
  pat.many_stars = std::count_if(pat.tokens.begin(), pat.tokens.end(), [](const Pattern::Token& t) {
                     return t.op == Pattern::Op::Star || t.op == Pattern::Op::StarStar;
                   }) >= 2;
  return std::optional<Pattern>(std::move(pat));
}

bool Pattern::matches(std::string_view candidate, bool is_dir) const {
  if (never || (dir_only && !is_dir)) return false;
  if (basename) {
    std::size_t slash = candidate.rfind('/');
    // "*.log" is compared with "x.log" when the candidate is "a/x.log".
    if (slash != std::string_view::npos) candidate.remove_prefix(slash + 1);
  }
  if (!many_stars) return match_from(MatchRun{*this, candidate}, 0, 0) == Res::Match;
  const std::size_t cells = (tokens.size() + 1) * (candidate.size() + 1);
  // 100 tokens against a path of 200 bytes need 101 x 201 = 20301 cells, well within the table's
  // limit.
  if (cells > kDenseKnownLimit) {
    std::unordered_map<std::size_t, Res> sparse;
    return match_from(MatchRun{*this, candidate, nullptr, &sparse}, 0, 0) == Res::Match;
  }
  thread_local std::vector<std::uint8_t> known;
  // The memory is reused from call to call, so every cell must be cleared: old answers belong to
  // another pattern or candidate.
  known.assign(cells, 0);
  return match_from(MatchRun{*this, candidate, known.data()}, 0, 0) == Res::Match;
}

Matcher::Decision Matcher::decide(std::string_view relative, PathKind kind) const {
  // Walks backwards, so the first hit is the last matching line: with "*.log" followed by
  // "!keep.log", "keep.log" is included without trying "*.log".
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->matches(relative, kind == PathKind::Directory)) return it->negated ? Decision::Include : Decision::Ignore;
  }
  return Decision::None;
}

Result<Matcher> parse_gitignore(std::string root, std::string_view content) {
  std::vector<Pattern> patterns;
  bool first = true;
  while (!content.empty()) {
    std::size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
    // Removed before compiling, since a carriage return would become a literal byte of the pattern
    // and shield trailing spaces from trimming.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    first = false;
    auto compiled = compile_line(line);
    // The patterns compiled so far are dropped along with the rest of the file.
    if (!compiled) return fail(compiled.error());
    if (*compiled) patterns.push_back(std::move(**compiled));
  }
  return Matcher(std::move(root), std::move(patterns));
}

std::optional<Matcher> build_gitignore(const std::filesystem::path& repo_root) {
  std::string root = repo_root.native();
  // should_ignore_path drops the same prefix from its paths; both sides have to agree for the root
  // to be recognised there.
  if (root.starts_with("./")) root.erase(0, 2);
  std::filesystem::path file = repo_root / ".gitignore";
  auto content = util::read_file_bytes(file);
  if (!content) {
    print_line("Warning: Failed to read .gitignore at " + file.native() + ": " + content.error());
    return std::nullopt;
  }
  auto matcher = parse_gitignore(std::move(root), *content);
  if (!matcher) {
    print_line("Warning: Failed to read .gitignore at " + file.native() + ": " + matcher.error());
    return std::nullopt;
  }
  return std::move(*matcher);
}

bool should_ignore_path(const std::filesystem::path& path, const std::filesystem::path& repo_root,
                        const std::optional<Matcher>& matcher) {
  const std::string& p = path.native();

  // Anything inside the repository's own .git directory, matcher or not.
  {
    Components pc(p);
    Components rc(repo_root.native());
    bool under_root = true;
    while (auto r = rc.next()) {
      auto c = pc.next();
      if (!c || *c != *r) {
        under_root = false;
        break;
      }
    }
    // An empty root has no components and would pass the loop for every path, so it is ruled out
    // here.
    if (under_root && !repo_root.empty()) {
      auto next = pc.next();
      if (next && *next == ".git") return true;
    }
  }

  if (!matcher) return false;

  struct stat st{};
  // stat follows links, so a link to a directory counts as one. A path that does not exist counts
  // as a file, and patterns with a trailing "/" then apply only to its parents.
  bool is_dir = ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);

  if (matcher->empty()) return false;

  std::string_view rel = p;
  if (rel.starts_with("./")) rel.remove_prefix(2);
  const std::string& root = matcher->root();
  // With root "." nothing is cut, or ".env/x" would turn into "env/x". A path without "/" is
  // already relative: under root "app", the file "app.log" keeps its name.
  if (root != "." && rel.find('/') != std::string_view::npos && rel.starts_with(root)) {
    rel.remove_prefix(root.size());
    if (rel.starts_with('/')) rel.remove_prefix(1);
  }
  while (rel.size() > 1 && rel.back() == '/') rel.remove_suffix(1);
  // The root itself, or a path that does not lie under the root: nothing to match.
  if (rel.empty() || rel[0] == '/') return false;

  return ignores_relative(*matcher, rel, is_dir);
}

bool ignores_relative(const Matcher& matcher, std::string_view rel, bool is_dir) {
  Matcher::Decision d = matcher.decide(rel, is_dir ? Matcher::PathKind::Directory : Matcher::PathKind::File);
  std::string_view cur = rel;
  // Include ends the climb just as Ignore does, so a re-included path is not overruled by an
  // ignored parent. With only "build/" in the file, "build/a/b.o" and "build/a" stay undecided and
  // "build" then gives Ignore.
  while (d == Matcher::Decision::None) {
    std::size_t slash = cur.rfind('/');
    if (slash == std::string_view::npos || slash == 0) break;
    cur = cur.substr(0, slash);
    d = matcher.decide(cur, Matcher::PathKind::Directory);
  }
  return d == Matcher::Decision::Ignore;
}

}  // namespace quorvel::gitignore
