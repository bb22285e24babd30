#pragma once

// A throwaway git repository for the benchmarks: made in a fresh temporary folder with a committer
// and no commit signing, filled by the benchmark, removed with the object.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_scale.hpp"
#include "worktree/git.hpp"

namespace quorvel::bench {

inline void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline void git_or_throw(const std::filesystem::path& dir, std::vector<std::string> args) {
  auto out = worktree::git(dir, std::move(args));
  if (!out || !out->success()) throw std::runtime_error("git failed: " + (out ? out->err : out.error()));
}

class TempRepo {
 public:
  TempRepo() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    git_or_throw(root_, {"init", "-q", "-b", "main", "repo"});
    for (auto kv : {std::pair{"user.email", "b@example.com"}, {"user.name", "B"}, {"commit.gpgsign", "false"}})
      git_or_throw(repo(), {"config", kv.first, kv.second});
  }
  ~TempRepo() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempRepo(const TempRepo&) = delete;
  TempRepo& operator=(const TempRepo&) = delete;

  std::filesystem::path repo() const { return root_ / "repo"; }

  // 2,000 files in 100 directories under src/ (100 in 5 in a smoke run); `body(directory, file)`
  // gives each file's text.
  template <class Body>
  void write_source_tree(Body&& body) const {
    const int dirs = scaled(100, 5);
    for (int d = 0; d < dirs; ++d)
      for (int f = 0; f < 20; ++f)
        write(repo() / ("src/mod" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt"), body(d, f));
  }

  void commit_all(const std::string& message) const {
    git_or_throw(repo(), {"add", "-A"});
    git_or_throw(repo(), {"commit", "-q", "-m", message});
  }

 private:
  std::filesystem::path root_;
};

}  // namespace quorvel::bench
