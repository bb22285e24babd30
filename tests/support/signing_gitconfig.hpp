#pragma once

// A global git configuration that signs every commit and shows signatures in the log, as a builder
// who signs may have it, without a key: the signing program is a script that makes up a signature
// and calls every signature good.

#include <filesystem>
#include <string>

#include "support/fixtures.hpp"

namespace quorvel::testing {

// Writes the signing program into `dir` and returns the configuration text that uses it.
inline std::string signing_gitconfig(const std::filesystem::path& dir) {
  const std::filesystem::path program = dir / "fake-gpg";
  write_file(program,
             "#!/bin/sh\n"
             "for a in \"$@\"; do\n"
             "  if [ \"$a\" = --verify ]; then\n"
             "    echo 'gpg: Good signature from \"Builder <b@example.com>\"' >&2\n"
             "    echo '[GNUPG:] GOODSIG 0123456789ABCDEF Builder'\n"
             "    exit 0\n"
             "  fi\n"
             "done\n"
             "cat >/dev/null\n"
             "echo '[GNUPG:] SIG_CREATED D 22 8 00 0 0 X' >&2\n"
             "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nZmFrZQ==\\n-----END PGP SIGNATURE-----\\n'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  return "[commit]\n\tgpgsign = true\n[gpg]\n\tprogram = " + program.string() + "\n[log]\n\tshowSignature = true\n";
}

}  // namespace quorvel::testing
