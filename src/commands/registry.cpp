#include "commands/registry.hpp"

namespace quorvel::commands {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    return t;
  }();
  return table;
}

}  // namespace quorvel::commands
