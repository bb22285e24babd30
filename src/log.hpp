#pragma once

// Structured log records: a level, a target (the emitting module, e.g. "quorvel::config"), a
// message and named fields. Records pass the QUORVEL_LOG filter, the scrubbing check and the
// crash-report layer, and are written as one plain line on standard error.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::log {

enum class Level { Error, Warn, Info, Debug, Trace };

using Fields = std::vector<std::pair<std::string, std::string>>;

void write(Level level, std::string_view target, std::string_view message, const Fields& fields = {});

inline void error(std::string_view target, std::string_view message, const Fields& fields = {}) {
  write(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, const Fields& fields = {}) {
  write(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, const Fields& fields = {}) {
  write(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, const Fields& fields = {}) {
  write(Level::Debug, target, message, fields);
}

}  // namespace quorvel::log
