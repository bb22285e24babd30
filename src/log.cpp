#include "log.hpp"

#include <cstdio>
#include <string>

// Minimal writer until the logging pipeline is installed by the observability module.
namespace quorvel::log {

void write(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  static const char* names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  if (level > Level::Info) return;
  std::string line = std::string(names[static_cast<int>(level)]) + " " + std::string(target) + ": " +
                     std::string(message);
  for (auto& [k, v] : fields) line += " " + k + "=" + v;
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace quorvel::log
