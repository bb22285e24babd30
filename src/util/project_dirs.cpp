#include "util/project_dirs.hpp"

namespace quorvel::util {

namespace fs = std::filesystem;

bool create_dirs_below(const fs::path& existing, const fs::path& dir, std::error_code& ec) {
  ec.clear();
  if (!fs::is_directory(existing, ec)) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  return fs::create_directories(dir, ec);
}

}  // namespace quorvel::util
