#pragma once

// Where updates come from and the key they must be signed with: build configuration
// (QUORVEL_UPDATE_ENDPOINT, QUORVEL_UPDATE_PUBKEY), which the environment variables of the same
// names replace. Both empty by default: no endpoint means no update is ever found, no key means
// none is ever installed.

#include <string>
#include <vector>

#include "updater/updater.hpp"

namespace quorvel::updater {

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

Settings configured_settings();

// The updater of this process: the configured settings, the running version, and the program
// file it was started from.
Updater& process_updater();

}  // namespace quorvel::updater
