#!/usr/bin/env bash
# Two builders on clones of one bare origin, each with a program, a HOME and a window of their own,
# the real agent CLI wherever an agent runs (two_builders.json plays the model):
# - Ada sets the project up and publishes it; Bo clones it and opens his clone;
# - Ada's task, its scope written by the real CLI, reaches Bo's window after a sync, scope and all;
# - both change that task's state file: Ada approves its scope (her designer starts), Bo changes
#   its autonomy. Ada publishes first; Bo's sync then finds the two histories moved apart and
#   says so ("diverged", one commit ahead and one behind) without merging or dropping either edit;
# - presence files stay on the machine that writes them (never committed), so Bo sees Ada's
#   presence where both work in one folder: Bo's program on Ada's folder lists her at work on the
#   task in design.
#
#   two_builders.sh <path to quorvel> <output dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/scenario.sh
source "$here/../lib/scenario.sh"
scenario_begin two_builders "$@"

real_cli_start "$here/two_builders.json"
real_cli_home "$work/ada/home" "Ada Builder" ada@example.com
real_cli_home "$work/bo/home" "Bo Builder" bo@example.com
origin=$work/origin.git
ada=$work/ada/project
bo=$work/bo/project
make_project "$ada" "$origin"

# The sync segment's menu: sync_pick <item label>.
segment="document.querySelector('.status-bar .sync-segment')"
sync_state_js="var s = $segment; return s ? s.getAttribute('data-sync-state') : 'none';"
sync_item_where() { printf "Array.from(document.querySelectorAll('[role=menu][aria-label=\\\\\\\"Sync actions\\\\\\\"] [role=menuitem]')).find(function (b) { return %s; })" "$1"; }
sync_item_js() { sync_item_where "b.textContent === '$1'"; }
sync_pick() {
  js "$segment.click(); return '';" >/dev/null
  wait_for "sync menu offers '$1'" "return $(sync_item_js "$1") ? 'yes' : 'no';" "yes" 10
  js "$(sync_item_js "$1").click(); return '';" >/dev/null
}
# Waits until origin's main holds the path given.
origin_has() {
  local deadline=$((SECONDS + $2))
  until git -C "$origin" cat-file -e "main:$1" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "origin's main never got $1"
    sleep 0.5
  done
  log "ok: origin has $1"
}

# Ada sets the project up (pushing automatically, the setup's default) and publishes it.
builder_start ada "$ada"
# Her set-up is committed as she continues: both analyses have ended by then, or the "running" the
# commit would carry is settled again by the next program to read it, Bo's, as an edit of his own.
deadline=$((SECONDS + 240))
for f in project-profile design-system; do
  until [[ -f $ada/.quorvel/$f/status.json && $(jq -r .status "$ada/.quorvel/$f/status.json") != running ]]; do
    ((SECONDS < deadline)) || fail "Ada's $f analysis never ended"
    sleep 0.5
  done
done
past_setup "Your project is ready"
# Continue restarts the background sync with her choices; the set-up's files are committed as it
# stops, so her branch is one commit ahead until she pushes it.
wait_for "Ada's set-up committed" "$sync_state_js" "aheadOnly" 90
sync_pick "Push (1 commit)"
origin_has .quorvel/config.yaml 120
wait_for "Ada in sync" "$sync_state_js" "inSync" 60

# Bo clones what Ada published and opens his clone: no setup screen, the project is set up.
git clone -q "$origin" "$bo"
builder_start bo "$bo"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
wait_for "Bo's main screen" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 120
watch_toasts
# Bo never went through the setup screen: the main screen asks him for the tool consent once.
consent_js="var d = document.querySelector('dialog[aria-label=\\\"Allow quorvel to run its own tools\\\"]'); return d && d.open ? 'open' : 'closed';"
wait_for "Bo asked for the tool consent" "$consent_js" "open" 60
click_when_ready "Allow" 10
wait_for "Bo's consent recorded" "$consent_js" "closed" 30
wait_for "Bo's sync online" "$sync_state_js" "inSync" 90
# Nothing his program wrote on opening is for git (the agent CLI's project settings are written on
# every open and left to the builder).
left=$(git -C "$bo" status --porcelain --untracked-files=all -- . ':(exclude).claude/settings.json')
[[ -z $left ]] || fail "opening Bo's clone changed files it shares: $left"

# Ada creates a task; the real CLI writes its scope; she publishes.
builder_use ada
create_task_in_dialog 'Add a dark mode toggle.\\nThe settings page gets a switch that flips the theme.'
sidebar_task "Add a dark mode toggle."
wait_for "Ada's scope in the preview" "var p = document.querySelector('.preview'); return p && p.textContent.indexOf('flips the theme between light and dark') >= 0 ? 'yes' : 'no';" "yes" 180
model_wait_label "scope done" 60
sync_pick "Refresh now"
origin_has ".quorvel/tasks/$task_id/task.md" 120
ada_task=$task_id

# After a sync Bo has the task, its scope too.
builder_use bo
sync_pick "Refresh now"
sidebar_task "Add a dark mode toggle."
[[ $task_id == "$ada_task" ]] || fail "Bo sees task $task_id, Ada made $ada_task"
js "document.querySelector('nav.sidebar [data-task-id=\\\"$task_id\\\"]').click(); return '';" >/dev/null
wait_for "Bo's scope in the preview" "var p = document.querySelector('.preview'); return p && p.textContent.indexOf('flips the theme between light and dark') >= 0 ? 'yes' : 'no';" "yes" 60
panel_shots 01_bo_after_sync

# Both change the task's state. Bo first hands its gates to the agents; the background sync finds
# the changed file at its next poll and queues it for a commit.
js "document.querySelector('button[aria-label^=\\\"Autonomy: \\\"]').click(); return '';" >/dev/null
wait_for "autonomy settings" "return document.querySelector('[role=dialog][aria-label=\\\"Autonomy settings\\\"]') ? 'yes' : 'no';" "yes" 10
js "Array.from(document.querySelectorAll('[role=dialog][aria-label=\\\"Autonomy settings\\\"] button')).find(function (b) { return b.textContent.trim() === 'Delegate'; }).click(); return '';" >/dev/null
wait_for "Bo's autonomy saved" "var b = document.querySelector('button[aria-label^=\\\"Autonomy: \\\"]'); return b ? b.getAttribute('aria-label') : 'none';" "Autonomy: Delegate" 30
js "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return '';" >/dev/null
grep -q '"gatePolicies"' "$bo/.quorvel/tasks/$task_id/state.json" || fail "Bo's change is not in the task's state file"
deadline=$((SECONDS + 150))
until [[ $(backend_call get_sync_status '{}' | jq -r '.queuedArtifactCommits // 0' 2>/dev/null) =~ ^[1-9] ]]; do
  ((SECONDS < deadline)) || fail "Bo's change was never queued for a commit"
  sleep 1
done
log "ok: Bo's change queued"

# Ada approves the scope (her designer starts) and publishes first.
builder_use ada
click_when_ready "Approve Scope" 60
wait_for "Ada's task in design" "$active_stage_js" "design" 90
model_wait_label "designer holding" 180
# The background sync picks the changed state file up at its next poll (every 90 s) and would then
# wait out its batching window; a refresh commits what it holds at once and the push follows.
deadline=$((SECONDS + 240))
until git -C "$origin" show "main:.quorvel/tasks/$task_id/state.json" 2>/dev/null | jq -e '.stage == "design"' >/dev/null; do
  if ((SECONDS >= deadline)); then
    log "Ada: $(git -C "$ada" log --oneline -4 | tr '\n' '|') status: $(git -C "$ada" status --porcelain | tr '\n' '|')"
    log "origin: $(git -C "$origin" log --oneline -4 | tr '\n' '|'); Ada's sync: $(backend_call get_sync_status '{}')"
    fail "Ada's approval never reached origin"
  fi
  if [[ $(backend_call get_sync_status '{}' | jq -r '.queuedArtifactCommits // 0' 2>/dev/null) =~ ^[1-9] ]]; then
    # With a commit of hers not yet pushed the menu offers the push in place of the refresh.
    js "$segment.click(); return '';" >/dev/null
    refresh_or_push=$(sync_item_where "b.textContent === 'Refresh now' || b.textContent.indexOf('Push (') === 0")
    wait_for "sync menu offers a refresh or a push" "return $refresh_or_push ? 'yes' : 'no';" "yes" 10
    js "$refresh_or_push.click(); return '';" >/dev/null
    sleep 5
  fi
  sleep 1
done
log "ok: origin's task is in design"

# Bo's sync commits his change, then finds origin moved on: his copy is one commit ahead (his own)
# and behind by Ada's. No merge, nothing dropped: both histories are kept and the page says so.
# (While his change only waited for its commit, his scheduled pulls could take only those of Ada's
# commits that leave his edited file alone. One that came after Ada's push and before this step, as
# on a slow machine, found his edit in the way of the fast-forward, recorded a conflict and left the
# file as it was; the menu then offers "Resolve", a pull then a push, in place of the refresh.)
builder_use bo
js "$segment.click(); return '';" >/dev/null
refresh_or_resolve=$(sync_item_where "b.textContent === 'Refresh now' || b.textContent === 'Resolve'")
wait_for "sync menu offers a refresh or a resolve" "return $refresh_or_resolve ? 'yes' : 'no';" "yes" 10
log "Bo picks '$(js "return $refresh_or_resolve.textContent;")'"
grep -q '"gatePolicies"' "$bo/.quorvel/tasks/$task_id/state.json" || fail "Bo's edit was lost before his sync committed it"
js "$refresh_or_resolve.click(); return '';" >/dev/null
wait_for "Bo's sync diverged" "$sync_state_js" "diverged" 120
js "$segment.click(); return '';" >/dev/null
wait_for "diverged explained" "var m = document.querySelector('[role=menu][aria-label=\\\"Sync actions\\\"]'); return m && /your copy is 1 commit ahead and [0-9]+ commits? behind/.test(m.textContent) ? 'yes' : 'no';" "yes" 10
panel_shots 02_bo_diverged
js "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return '';" >/dev/null
# Pushing now is refused by origin; the retry after a pull that cannot fast-forward ends in the
# "diverged" outcome, which his log keeps (his program may log more after it, the next poll).
sync_pick "Push only"
deadline=$((SECONDS + 120))
diverged_logged='[.entries[] | select(.kind == "diverged")] | last | .ahead == 1 and .behind >= 1 and .baseBranch == "main"'
until jq -e "$diverged_logged" "$bo/.quorvel/sync-log.json" >/dev/null 2>&1; do
  ((SECONDS < deadline)) || fail "Bo's push never ended diverged: $(jq -c '.entries[-4:]' "$bo/.quorvel/sync-log.json")"
  sleep 0.5
done
log "ok: Bo's push ended diverged"
# Nothing lost: Bo's commit holds his autonomy change, origin (fetched into his clone) holds Ada's
# approval, and his working file is his own edit, untouched by a merge.
git -C "$bo" show main:.quorvel/tasks/$task_id/state.json | grep -q '"gatePolicies"' || fail "Bo's commit lost his change"
git -C "$bo" show origin/main:.quorvel/tasks/$task_id/state.json | grep -q '"stage": *"design"' || fail "Bo's clone did not fetch Ada's approval"
[[ $(git -C "$bo" rev-list --count origin/main..main) == 1 && $(git -C "$bo" rev-list --count main..origin/main) -ge 1 ]] ||
  fail "Bo's clone is not one commit ahead and behind origin: $(git -C "$bo" log --oneline --graph main origin/main -6 | tr '\n' '|') log: $(jq -c '.entries[-4:]' "$bo/.quorvel/sync-log.json")"
[[ -z $(git -C "$bo" status --porcelain --untracked-files=no -- .quorvel/tasks) ]] || fail "Bo's task files were left half-merged"
[[ ! -e $bo/.git/MERGE_HEAD ]] || fail "a merge was left in Bo's clone"
builder_console_clean bo
builder_stop bo

# Presence: Ada's file never left her folder; Bo's program opened on her folder lists her at work.
[[ -z $(git -C "$origin" ls-tree -r --name-only main .quorvel/sessions) ]] || fail "presence files were committed"
ls "$ada/.quorvel/sessions/"*.json >/dev/null 2>&1 || fail "Ada's program wrote no presence file"
builder_start bo_on_ada "$ada"
wd POST "/session/$session/window/rect" '{"width":1280,"height":800}' >/dev/null
wait_for "Bo's main screen on Ada's folder" "return document.querySelector('nav.sidebar') ? 'yes' : 'no';" "yes" 120
wait_for "Ada active elsewhere" "var r = document.querySelector('[data-testid=active-elsewhere-row]'); if (!r) { var b = document.querySelector('button[aria-label=\\\"Expand Active elsewhere\\\"]'); if (b) b.click(); return 'none'; } return r && r.textContent.indexOf('Add a dark mode toggle.') >= 0 && r.textContent.indexOf('Ada Builder · design') >= 0 ? 'yes' : 'no';" "yes" 60
panel_shots 03_presence
builder_console_clean bo_on_ada
builder_use ada
no_error_toasts
builder_console_clean ada
log "passed in ${SECONDS}s"
