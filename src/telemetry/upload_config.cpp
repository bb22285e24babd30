/*
 * Resolves the upload address and key from environment or build settings, and yields nothing when
 * sharing is off, a value is empty or the host is refused.
 */
#include "telemetry/upload_config.hpp"

#include "build_info.hpp"
#include "observability/log.hpp"
#include "util/url.hpp"
#include "util/setting.hpp"

namespace quorvel::telemetry {

std::optional<UploadConfig> configured_upload() {
  UploadConfig c{util::setting_from_env("QUORVEL_ANALYTICS_HOST", build_info::analytics_host),
                 util::setting_from_env("QUORVEL_ANALYTICS_KEY", build_info::analytics_key)};
  if (c.host.empty() || c.api_key.empty()) return std::nullopt;
  while (c.host.ends_with('/')) c.host.pop_back();
  // Trailing slashes are already gone here, so `batch_url` cannot produce "//batch". The warning
  // names the host only, never the key.
  if (!util::is_https_or_loopback_url(c.host)) {
    observability::log::warn("quorvel::telemetry", "Analytics are off: the ingestion host is not an https address",
                             {{"host", c.host}});
    return std::nullopt;
  }
  return c;
}

std::optional<UploadConfig> upload_when_shared(bool share_usage) {
  if (!share_usage) return std::nullopt;
  return configured_upload();
}

}  // namespace quorvel::telemetry
