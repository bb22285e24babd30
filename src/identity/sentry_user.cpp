#include "identity/sentry_user.hpp"

#include "util/sha256.hpp"

namespace quorvel::identity {

observability::sentry::User sentry_user_from_identity(const BuilderIdentity& id) {
  observability::sentry::User u;
  u.username = id.display_name;
  switch (id.source) {
    case IdentitySource::Github:
      u.id = "github:" + id.login.value_or("");
      break;
    case IdentitySource::GitConfig:
      if (id.login) {
        u.id = "git-config:" + *id.login;
      } else if (id.email) {
        // A stable pseudonym instead of the address itself.
        u.id = "git-config:" + util::sha256_hex(*id.email, 8);
      } else {
        u.id = "git-config:" + id.display_name;
      }
      break;
    case IdentitySource::DeviceId:
      u.id = observability::sentry::hashed_device_id();
      break;
  }
  // With only an e-mail configured the display name is that address: leave it out.
  if (id.email && id.display_name == *id.email) u.username.reset();
  return u;
}

}  // namespace quorvel::identity
