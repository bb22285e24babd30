#include "app/observability_start.hpp"

#include "identity/identity.hpp"
#include "identity/sentry_user.hpp"
#include "observability/tracing_init.hpp"
#include "observability/log.hpp"
#include "platform/http_client.hpp"
#include "util/inside_project.hpp"

namespace quorvel::app {

namespace sentry = observability::sentry;

void deliver_over_http(const sentry::Delivery& delivery) {
  platform::http::Request req;
  req.method = "POST";
  req.url = delivery.url;
  req.headers = delivery.headers;
  req.body = delivery.body;
  req.timeout = delivery.timeout;
  req.connect_timeout = delivery.connect_timeout;
  req.cancel = delivery.cancel;
  (void)platform::http::send(req);  // delivery failures are nobody's business
}

sentry::ClientGuard init_observability() {
  sentry::set_delivery(&deliver_over_http);
  sentry::refresh_home_marker();
  sentry::ClientGuard guard = sentry::init(sentry::build_client_options());

  // A file under .quorvel/ that leads out of the project is skipped wherever it is read; say so.
  util::set_refused_read_observer([](const std::string& error) {
    observability::log::warn("quorvel::project", "Skipping a file that leads outside the project", {{"error", error}});
  });

  std::call_once(observability::tracing_init::SUBSCRIBER_INSTALLED, [] {
    // Another pipeline already installed is not a failure worth reporting.
    (void)observability::log::install(
        std::make_shared<const observability::log::Pipeline>(observability::tracing_init::default_pipeline()));
  });

  std::optional<sentry::User> user;
  if (auto path = identity::default_identity_path()) {
    if (auto cached = identity::read_cached_identity(*path)) user = identity::sentry_user_from_identity(*cached);
  }
  if (!user) user = sentry::User{sentry::hashed_device_id(), std::nullopt, std::nullopt};
  sentry::set_user(std::move(user));
  return guard;
}

}  // namespace quorvel::app
