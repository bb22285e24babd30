/*
 * Wraps the application handle as event sinks, either queued or immediate; a null handle gives an
 * empty sink.
 */
#include "memory/app_bridge.hpp"

#include "platform/shell/shell.hpp"

namespace quorvel::memory {

EventSink posted_sink(std::shared_ptr<platform::shell::AppHandle> app) {
  if (!app) return {};
  return [app](std::string_view event, const nlohmann::json& payload) {
    // The name is copied because its view may dangle before the queued call runs.
    app->post_to_main([app, event = std::string(event), payload] { (void)app->emit(event, payload); });
  };
}

EventSink direct_sink(std::shared_ptr<platform::shell::AppHandle> app) {
  if (!app) return {};
  return [app](std::string_view event, const nlohmann::json& payload) { (void)app->emit(event, payload); };
}

}  // namespace quorvel::memory
