#pragma once

// The onboarding extractions over the running program: its session registry and agent launcher,
// its MCP server, its window's events, the backlog and the background sync.

#include <memory>

#include "onboarding/project_setup.hpp"
#include "platform/shell/app_handle_fwd.hpp"

namespace quorvel::onboarding {

std::shared_ptr<ProjectSetupHost> app_setup_host(std::shared_ptr<platform::shell::AppHandle> app);

}  // namespace quorvel::onboarding
