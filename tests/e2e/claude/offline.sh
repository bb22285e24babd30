#!/usr/bin/env bash
# Runs a command with no network but the loopback interface, in a network namespace of its own,
# where this machine allows one; otherwise runs it as it is (the end-to-end tests point the agent
# CLI at 127.0.0.1 and turn off its other traffic either way).
if command -v unshare >/dev/null && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
