/*
 * Finds files by a typed query and ranks them. search_files builds the ignore matcher once,
 * walk_dir carries it down the tree and lets shown_entry decide what is visible, so search and
 * directory listing hide the same entries. score_file then judges each file by itself, and the
 * ranking and the cut come after the whole walk, since the best match may be met last.
 */
#include "insight/file_search.hpp"

#include <algorithm>

#include "gitignore/gitignore.hpp"
#include "insight/files.hpp"
#include "util/text_case.hpp"
#include "util/utf8.hpp"

namespace quorvel::insight {

namespace fs = std::filesystem;

namespace {

// The end is excluded: range(4, 7) gives 4, 5, 6, and equal bounds give nothing.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (auto i = from; i < to; ++i) out.push_back(i);
  return out;
}

// The code point at `pos` and its length; a byte that is not well-formed UTF-8 stands for itself.
std::pair<char32_t, std::size_t> char_at(const std::string& text, std::size_t pos) {
  char32_t c = 0;
  std::size_t len = util::decode_utf8(text, pos, c);
  // The length is at least 1 in both cases, which keeps the loops in in_order moving forward.
  if (len == 0) return {static_cast<unsigned char>(text[pos]), 1};
  return {c, len};
}

// The query's characters found greedily, in order, along `p`: the byte offsets of their first
// bytes, or none when one is missing.
std::optional<std::vector<std::uint64_t>> in_order(const std::string& q, const std::string& p) {
  std::vector<std::uint64_t> offsets;
  std::size_t pi = 0;
  for (std::size_t qi = 0; qi < q.size();) {
    auto [want, qlen] = char_at(q, qi);
    qi += qlen;
    bool found = false;
    // `pi` carries over from one query character to the next, which is what enforces the order.
    // For "fs" along "src/file_search.cpp" the offsets are 4 and 9.
    while (pi < p.size() && !found) {
      auto [have, plen] = char_at(p, pi);
      if (have == want) {
        offsets.push_back(pi);
        found = true;
      }
      // Steps past a matched character as well, so a query with "oo" needs two of them in the
      // path.
      pi += plen;
    }
    if (!found) return std::nullopt;
  }
  return offsets;
}

void walk_dir(const fs::path& folder, const fs::path& root, const std::optional<gitignore::Matcher>& matcher,
              const std::string& query, std::vector<FileMatch>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened is passed over; the search goes on with its siblings.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    auto shown = shown_entry(*it, root, matcher);
    if (!shown) continue;
    if (shown->is_dir) {
      // shown_entry drops links to directories, so the recursion cannot run in circles through a
      // link.
      walk_dir(shown->full, root, matcher, query, out);
      continue;
    }
    std::string rel = util::lossy_utf8(shown->full.lexically_relative(root).string());
    if (auto match = score_file(query, shown->name, rel)) out.push_back(std::move(*match));
  }
}

}  // namespace

nlohmann::ordered_json FileMatch::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = name;
  out["path"] = path;
  out["matchIndices"] = match_indices;
  out["score"] = score;
  return out;
}

// The tests run from strongest to weakest and the first that holds sets the score, so their order
// must stay. Comparison is done on lowered copies, while the result carries the name and path as
// given.
std::optional<FileMatch> score_file(const std::string& query, const std::string& name, const std::string& path) {
  const std::string q = util::unicode_lower(query);
  const std::string n = util::unicode_lower(name);
  const std::string p = util::unicode_lower(path);
  // Where the name starts within the path: "src/main.cpp" has 12 bytes and "main.cpp" 8, so 4. The
  // query "main" then scores 800 and highlights 4 to 7. The size test keeps the unsigned
  // subtraction from wrapping.
  const std::uint64_t off = path.size() >= name.size() ? path.size() - name.size() : 0;
  FileMatch m{name, path, {}, 0};
  if (n == q) {
    m.score = 1000;
    m.match_indices = range(off, path.size());
  } else if (n.starts_with(q)) {
    m.score = 800;
    m.match_indices = range(off, off + q.size());
  } else if (auto s = n.find(q); s != std::string::npos) {
    m.score = 600;
    m.match_indices = range(off + s, off + s + q.size());
  } else if (auto s = p.find(q); s != std::string::npos) {
    m.score = 400;
    m.match_indices = range(s, s + q.size());
  } else if (auto offsets = in_order(q, p)) {
    std::int64_t gap = 0;
    for (std::size_t i = 1; i < offsets->size(); ++i)
      gap += static_cast<std::int64_t>((*offsets)[i] - (*offsets)[i - 1] - 1);
    // Each byte skipped between matched characters costs 2: offsets 4 and 9 skip 4 bytes and score
    // 192. From 100 skipped bytes on the score stays at 1, so a match is not lost or turned
    // negative before the cast.
    m.score = static_cast<std::uint32_t>(std::max<std::int64_t>(1, 200 - 2 * gap));
    m.match_indices = std::move(*offsets);
  } else {
    return std::nullopt;
  }
  return m;
}

std::vector<FileMatch> search_files(const fs::path& root, const std::string& query) {
  // Needed because an empty query is a prefix of any name and would match the whole tree.
  if (query.empty()) return {};
  auto matcher = gitignore::build_gitignore(root);
  std::vector<FileMatch> found;
  walk_dir(root, root, matcher, query, found);
  std::stable_sort(found.begin(), found.end(), [](const FileMatch& a, const FileMatch& b) { return a.score > b.score; });
  if (found.size() > kMaxSearchResults) found.resize(kMaxSearchResults);
  return found;
}

}  // namespace quorvel::insight
