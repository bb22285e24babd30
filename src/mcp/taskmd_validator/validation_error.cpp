#include "mcp/taskmd_validator/validation_error.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel::mcp::taskmd_validator {

std::string format_errors(const ValidationErrors& errors) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& e : errors) {
    // nlohmann::json keeps keys in byte order: "code", "hint", "message".
    array.push_back({{"code", e.code}, {"hint", e.hint}, {"message", e.message}});
  }
  // Texts quoted from a submission may hold bytes that are not UTF-8; they are replaced rather
  // than letting the serialiser refuse the whole answer.
  std::string out = "ERR_TASKMD_STRUCTURE: ";
  out += array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += "\n\n";
  for (const auto& e : errors) out += fmt::format("- {} ({})\n  Hint: {}\n", e.message, e.code, e.hint);
  return out;
}

}  // namespace quorvel::mcp::taskmd_validator
