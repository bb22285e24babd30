#include "commands/answers_ahead.hpp"

namespace quorvel::commands {

const std::vector<std::string_view>& startup_commands() {
  static const std::vector<std::string_view> names{"get_initial_path", "get_recent_projects", "get_build_info",
                                                   "get_builder_identity"};
  return names;
}

nlohmann::json answers_ahead(const CommandTable& table, const std::vector<std::string_view>& names, Context context) {
  nlohmann::json answers = nlohmann::json::object();
  for (std::string_view name : names) {
    const CommandEntry* entry = table.find(name);
    // Only what answers at once: serving the page must not wait on a background task.
    if (!entry || entry->mode != Mode::Sync) continue;
    dispatch(table, name, nullptr, context, [&](Answer answer) {
      if (answer) answers[std::string(name)] = nlohmann::json::parse(answer->dump());
    });
  }
  return answers;
}

}  // namespace quorvel::commands
