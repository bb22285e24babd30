#pragma once

// The builder as crash reports name them.

#include "identity/identity.hpp"
#include "observability/sentry.hpp"

namespace quorvel::identity {

// The crash-report user for a builder identity. The e-mail address never leaves the machine:
// the user carries no e-mail, and an id that would be the address is a hash of it instead.
observability::sentry::User sentry_user_from_identity(const BuilderIdentity& identity);

}  // namespace quorvel::identity
