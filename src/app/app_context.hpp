#pragma once

// The generated application context: the program's identity, its one window, the page's security
// policy, the shell and plugin commands the page may call, and the updater's settings. Built
// once at start-up and never changed.

#include <string_view>

#include "platform/shell/context.hpp"

namespace quorvel::app {

// Hosts the page's analytics and crash-report clients and the updater talk to; the security
// policy admits exactly these.
inline constexpr std::string_view kAnalyticsIngestHost = "https://us.i.posthog.com";
inline constexpr std::string_view kAnalyticsAssetsHost = "https://us-assets.i.posthog.com";
inline constexpr std::string_view kReleaseHost = "https://releases.quorvel.dev";

platform::shell::AppContext generate_context();

// The policy text of HTML responses before the per-page hashes and nonce.
std::string content_security_policy();

// Every shell and plugin command ("plugin:<component>|<command>") and the allowed subset with the
// grants of the window "main".
platform::shell::PermissionSet page_permissions();

}  // namespace quorvel::app
