#!/usr/bin/env bash
# The real agent CLI for the window scenarios, sourced after window.sh: the pinned CLI first on
# the builder's PATH, a home where it has been set up before, and the scripted model server of
# tests/e2e/claude/ on 127.0.0.1 playing the model from a scenario's script file.
#
#   real_cli_start <script.json>   before window_start: seeds $work/home, starts the model server
#   real_cli_home <home> <name> <e-mail>  another builder's home, set up the same way
#   model_wait_label <label> <s>   waits until the turn marked with that label was served
#   model_requests_with <text>     how many logged requests contain the text
#   real_cli_stop                  at exit, after window_cleanup: stops the model server and fails
#                                  on any process of the test still running
#
# Every process started after real_cli_start carries a marker variable in its environment, so one
# that outlives the test is found (and killed) however it was started.

real_cli_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../claude" && pwd)
model_pid=""
model_dir=""
real_cli_mark=""

# The CLI shows its API key prompt unless the key's last 20 characters were approved before.
real_cli_key=sk-quorvel-e2e-0123456789abcdefghij

real_cli_start() {
  local script=$1
  [[ -x $real_cli_dir/node_modules/.bin/claude ]] || fail "the agent CLI is not installed (scripts/deps.sh)"
  [[ -f $script ]] || fail "no model script $script"
  real_cli_mark="scenario-$$-$RANDOM$RANDOM"
  export QUORVEL_E2E_MARK=$real_cli_mark

  real_cli_home "$work/home" "Scenario Builder" builder@example.com
  export PATH="$real_cli_dir/node_modules/.bin:$PATH"

  export ANTHROPIC_API_KEY=$real_cli_key CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1
  # Root may use the bypass permission mode only in a sandbox; the harness says it is one.
  export IS_SANDBOX=1
  unset ANTHROPIC_AUTH_TOKEN ANTHROPIC_MODEL ANTHROPIC_SMALL_FAST_MODEL CLAUDE_CONFIG_DIR CLAUDECODE \
    CLAUDE_CODE_ENTRYPOINT CLAUDE_CODE_USE_BEDROCK CLAUDE_CODE_USE_VERTEX CLAUDE_CODE_SSE_PORT ENABLE_TOOL_SEARCH || true

  model_dir=$work/model
  mkdir -p "$model_dir"
  cp "$script" "$model_dir/script.json"
  : >"$model_dir/requests.jsonl"
  node "$real_cli_dir/model_server.mjs" "$model_dir/script.json" "$model_dir/requests.jsonl" "$model_dir/port" \
    2>"$work/model_server.log" &
  model_pid=$!
  local port
  port=$(port_from_file "$model_dir/port" "$model_pid" "the model server")
  export ANTHROPIC_BASE_URL="http://127.0.0.1:$port"
  log "model server at $ANTHROPIC_BASE_URL"
}

# A builder's home: a git identity and the pinned CLI set up before with the test's key, first on
# the PATH of the builder's login shell. real_cli_home <home> <git user name> <git e-mail>
real_cli_home() {
  local home=$1
  mkdir -p "$home"
  git config --file "$home/.gitconfig" user.name "$2"
  git config --file "$home/.gitconfig" user.email "$3"
  git config --file "$home/.gitconfig" init.defaultBranch main
  printf '{"hasCompletedOnboarding": true, "customApiKeyResponses": {"approved": ["%s"], "rejected": []}}\n' \
    "${real_cli_key: -20}" >"$home/.claude.json"
  # The program takes PATH from the builder's login shell, which reads this profile.
  printf 'export PATH="%s:%s:$PATH"\n' "$real_cli_dir/node_modules/.bin" "$(dirname "$(command -v node)")" >"$home/.profile"
}

model_wait_label() {
  local label=$1 seconds=$2
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    grep -qF "\"label\":\"$label\"" "$model_dir/requests.jsonl" && { log "ok: model served '$label'"; return 0; }
    sleep 0.2
  done
  fail "the model never served the turn '$label'"
}

model_requests_with() { grep -cF -- "$1" "$model_dir/requests.jsonl" || true; }

# The pids of processes that carry the marker. This shell does not (it set the marker after it
# started), nor do the commands of the search, which run without it.
marked_pids() {
  (
    unset QUORVEL_E2E_MARK
    grep -lzxsF -- "QUORVEL_E2E_MARK=$real_cli_mark" /proc/[0-9]*/environ | cut -d/ -f3
  ) || true
}

real_cli_stop() {
  if [[ -n $model_pid ]]; then kill "$model_pid" 2>/dev/null || true; wait "$model_pid" 2>/dev/null || true; fi
  model_pid=""
  [[ -n $real_cli_mark ]] || return 0
  local left deadline=$((SECONDS + 15)) pid
  while :; do
    left=$(marked_pids)
    [[ -z $left ]] && return 0
    ((SECONDS < deadline)) || break
    sleep 0.2
  done
  for pid in $left; do
    log "process outlived the test: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    kill -9 "$pid" 2>/dev/null || true
  done
  return 1
}
