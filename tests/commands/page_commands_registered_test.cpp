// Every command the page calls is one the backend answers: a name missing from the table only
// shows in the window as "Command ... not found" when the builder reaches that screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands/dispatcher.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;

std::set<std::string> commands_the_page_calls() {
  static const std::regex call(R"(invokeCommand(?:<[^()]*?>)?\(\s*'([a-z0-9_]+)')");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUORVEL_SOURCE_DIR) / "web" / "src")) {
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file() || file.find(".test.") != std::string::npos) continue;
    if (!file.ends_with(".ts") && !file.ends_with(".tsx")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

TEST(PageCommands, EveryCommandThePageCallsIsRegistered) {
  const std::set<std::string> names = commands_the_page_calls();
  // The page calls well over a hundred commands; finding few means the pattern no longer matches.
  ASSERT_GT(names.size(), 100u);
  std::vector<std::string> missing;
  for (const std::string& name : names)
    if (!command_table().find(name)) missing.push_back(name);
  EXPECT_TRUE(missing.empty()) << "not registered: " << ::testing::PrintToString(missing);
}

}  // namespace
}  // namespace quorvel::commands
