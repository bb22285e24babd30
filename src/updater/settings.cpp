/*
 * Turns build and environment settings into the one Updater the process shares, created on first
 * use and kept from then on.
 */
#include "updater/settings.hpp"

#include "build_info.hpp"
#include "platform/self_info.hpp"
#include "util/setting.hpp"

namespace quorvel::updater {

Settings configured_settings() {
  Settings s;
  // An empty endpoint stays out of the list, since one blank entry would make `enabled` count an
  // endpoint.
  if (auto endpoint = util::setting_from_env("QUORVEL_UPDATE_ENDPOINT", build_info::update_endpoint); !endpoint.empty())
    s.endpoints.push_back(endpoint);
  s.pubkey = util::setting_from_env("QUORVEL_UPDATE_PUBKEY", build_info::update_pubkey);
  return s;
}

Updater& process_updater() {
  static Updater instance = [] {
    Settings s = configured_settings();
    Config c;
    c.endpoints = s.endpoints;
    c.pubkey = s.pubkey;
    c.current_version = build_info::version;
    c.target = platform::current_executable().value_or(std::filesystem::path());
    return Updater(std::move(c));
  }();
  return instance;
}

}  // namespace quorvel::updater
