#!/usr/bin/env bash
# Installs the Debian packages and the page's npm packages that building and testing need.
# Quick when everything is present: it only asks dpkg and compares the lock file's hash.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache lld pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libyaml-cpp-dev libtomlplusplus-dev libboost1.81-dev
  libcurl4-openssl-dev libssl-dev libbrotli-dev brotli libicu-dev
  libspdlog-dev libfmt-dev libhowardhinnant-date-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node may come from outside Debian's packages; an npm on PATH is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages pinned by a lock file, installed again only when the lock file changed.
npm_ci_pinned() {
  local dir=$1 stamp want
  [[ -f $dir/package-lock.json ]] || return 0
  stamp=$dir/node_modules/.lock-hash
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
    echo "deps: npm ci in $dir/"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" > "$stamp"
  fi
}

# The page's packages.
npm_ci_pinned web
# The MCP client test's packages (the official SDK).
npm_ci_pinned tests/e2e/mcp
# The real agent CLI for the end-to-end tests (its native binary comes inside a platform package).
npm_ci_pinned tests/e2e/claude
