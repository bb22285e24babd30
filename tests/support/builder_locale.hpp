#pragma once

// Runs part of a test under a builder's own locale: the window's toolkit sets the process locale
// from the environment, so a builder in Germany or Turkey runs every line of the program with a
// decimal comma, Turkish case rules or a single-byte character set. Test machines often carry only
// the C locales, so each one asked for is compiled with localedef into a folder of this process
// (once), which LOCPATH names while the locale is entered. When that cannot be done the test is
// skipped, saying why:
//
//   auto locale = testing::BuilderLocale::enter("de_DE.UTF-8");
//   if (!locale) GTEST_SKIP() << locale.error();
//
// Leaving the scope puts the process back on the C locale the tests run under.

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

namespace quorvel::testing {

class BuilderLocale {
 public:
  // `name` as a builder's LANG gives it: "de_DE.UTF-8", "tr_TR.ISO-8859-9"; without a character
  // set ("de_DE") it is ISO-8859-1.
  static std::expected<std::unique_ptr<BuilderLocale>, std::string> enter(const std::string& name) {
    auto root = folder().build(name);
    if (!root) return std::unexpected(root.error());
    std::unique_ptr<BuilderLocale> entered(new BuilderLocale(*root));
    if (!std::setlocale(LC_ALL, name.c_str())) return std::unexpected("the locale " + name + " did not load");
    return entered;
  }

  ~BuilderLocale() { std::setlocale(LC_ALL, "C"); }
  BuilderLocale(const BuilderLocale&) = delete;
  BuilderLocale& operator=(const BuilderLocale&) = delete;

 private:
  // The C library looks for locales in LOCPATH when one is loaded; only then is it set.
  explicit BuilderLocale(const std::filesystem::path& root) : locpath_("LOCPATH", root.string()) {}

  ScopedEnv locpath_;

  class Folder {
   public:
    ~Folder() {
      std::error_code ec;
      if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

    // The folder that holds the compiled locale.
    std::expected<std::filesystem::path, std::string> build(const std::string& name) {
      std::lock_guard lock(mutex_);
      auto done = built_.find(name);
      if (done == built_.end()) done = built_.emplace(name, compile(name)).first;
      if (!done->second) return std::unexpected(done->second.error());
      return root_;
    }

   private:
    std::expected<void, std::string> compile(const std::string& name) {
      if (sh("command -v localedef >/dev/null 2>&1") != 0) return std::unexpected("localedef is not installed");
      if (root_.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-locales-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return std::unexpected("no folder for compiled locales");
        root_ = pattern;
      }
      const auto dot = name.find('.');
      const std::string source = name.substr(0, dot);
      const std::string charmap = dot == std::string::npos ? "ISO-8859-1" : name.substr(dot + 1);
      const std::string command = "localedef -i " + source + " -f " + charmap + " " + quote(root_ / name) +
                                  " >/dev/null 2>&1";
      // localedef warns (exit status 1) about details of some sources and still writes the locale.
      sh(command);
      if (!std::filesystem::exists(root_ / name / "LC_NUMERIC"))
        return std::unexpected("localedef could not build " + name + " (are the locale sources installed?)");
      return {};
    }

    std::mutex mutex_;
    std::filesystem::path root_;
    std::map<std::string, std::expected<void, std::string>> built_;
  };

  static Folder& folder() {
    static Folder instance;
    return instance;
  }
};

}  // namespace quorvel::testing
