#pragma once

// Start-up of observability: the crash-report client with the platform's HTTP client as its
// delivery, the logging pipeline (installed once per process) and the crash-report user.

#include "observability/sentry.hpp"

namespace quorvel::app {

// Starts the crash-report client, installs logging once and sets the crash-report user from the
// cached builder identity (else a user with only the hashed device id). Keep the returned guard
// for the life of the process: dropping it flushes pending reports and stops the client.
observability::sentry::ClientGuard init_observability();

// Crash-report envelopes sent with the platform's HTTP client.
void deliver_over_http(const observability::sentry::Delivery& delivery);

}  // namespace quorvel::app
