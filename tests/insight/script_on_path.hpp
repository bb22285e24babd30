#pragma once

// Shell scripts standing in for outside programs: each is written into a private bin folder that
// comes first on PATH for the life of the object.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::testing {

class ScriptsOnPath {
 public:
  // `only`: PATH holds the scripts' folder and nothing else (programs not written here are missing).
  explicit ScriptsOnPath(bool only = false)
      : path_("PATH", (dir_.path() / "bin").string() +
                          (only ? std::string() : ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""))) {
    std::filesystem::create_directories(dir_.path() / "bin");
  }

  // `body` follows a "#!/bin/sh" line.
  void add(const std::string& name, const std::string& body) {
    auto file = dir_.path() / "bin" / name;
    write_file(file, "#!/bin/sh\n" + body);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }

  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  // A scratch folder for what the scripts record.
  std::filesystem::path scratch() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

}  // namespace quorvel::testing
