#include "commands/registry.hpp"

namespace quorvel::commands {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_build_info_commands(t);
    return t;
  }();
  return table;
}

}  // namespace quorvel::commands
