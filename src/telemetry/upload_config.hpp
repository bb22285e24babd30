#pragma once

// Where analytics may go. The ingestion host and the project key are build configuration
// (QUORVEL_ANALYTICS_HOST, QUORVEL_ANALYTICS_KEY), which the environment variables of the same
// names replace; both empty by default, and empty means off. The key is never logged.

#include <optional>
#include <string>

namespace quorvel::telemetry {

struct UploadConfig {
  std::string host;     // https base address (or a loopback http one), no trailing slash
  std::string api_key;  // sent in the request bodies, as the service expects

  std::string batch_url() const { return host + "/batch"; }
  std::string decide_url() const { return host + "/decide?v=3"; }
};

// The configured host and key, when both are set and the host is https or loopback; none
// otherwise (a host of another scheme is refused with a warning).
std::optional<UploadConfig> configured_upload();

// The upload configuration in force: the configured one, only when the builder chose to share.
std::optional<UploadConfig> upload_when_shared(bool share_usage);

}  // namespace quorvel::telemetry
