/*
 * Supplies the wording that the section builders and the prompt assembler complete with values
 * from the event log and the task record. Most texts become a section of their own, while the
 * phase reminder and the two autonomous trailers are wrapped around the whole prompt built so far,
 * which fills their "{}". Arguments are passed by position, so a placeholder added, dropped or
 * moved here must be matched at the call that fills it. Numbered placeholders serve the texts that
 * repeat a value, such as the base branch in the conflict gate. The constants are views over
 * string literals, so they own nothing and stay valid for the whole run.
 */
#pragma once

// The fixed texts of the design, implementation, review and release kick-off prompts. They are
// the contract with the stage agents and are kept character for character: each is the text the
// agent reads, with "{}" for the next argument and "{0}", "{1}", ... for numbered ones (filled by
// fill_template). No text ends with a line break.

#include <string_view>

namespace quorvel::agents::texts {

// Implementation Step 0 ({0} base branch, {1} timestamp, {2} conflict detail).
inline constexpr std::string_view kMergeConflictGate = R"QV(## Step 0: Pre-Phase Merge-Conflict Gate

STOP. Before starting ANY phase work for this implementation pass, quorvel recorded an unresolved merge conflict against the base branch `{0}` at {1}, OR a stray `MERGE_HEAD` is present on disk from a manual merge attempt. Read the recorded detail below and route to the right resolution path BEFORE doing anything.

Recorded conflict detail:
```
{2}
```

### Worktree layout primer (read once, then route)

`.quorvel/` inside this worktree is a SYMLINK to the main repository's `.quorvel/` directory. This is intentional — quorvel uses a single source of truth for `.quorvel/` so task records, memory, agent prompts, and session state stay shared across all concurrent worktrees and the main repo.

**CRITICAL: `git merge` from this worktree CANNOT SUCCEED for any case.** Modern git (≥ 2.38, the CVE-2022-39260 era) refuses to extract merge results through symlinks. Any `git merge origin/{0}` invocation from this worktree aborts at pre-flight with `"Your local changes to the following files would be overwritten by merge: .quorvel/..."` even when `git status` is clean, the index is empty for those paths, and the symlinked target's blobs match HEAD. **No flag combination opens that door.** `-X theirs`, `-X ours`, `--skip-worktree`, `--assume-unchanged`, `--allow-unrelated-histories`, and rewriting the symlinked target to match HEAD's blob ALL produce the same error. Do not invoke `git merge origin/{0}` from this worktree under any circumstances. Do not waste turns on flag combinations.

quorvel's orchestration sync — the same plumbing-only pipeline the orchestrator runs automatically at stage launch, exposed to you directly as the `quorvel_sync_worktree` MCP tool — is the ONLY path that succeeds. It uses a plumbing-only pipeline (`git merge-tree --write-tree` + `git commit-tree` + `git update-ref` + `read-tree --reset -u`) that bypasses symlink-protection AND automatically isolates `.quorvel/*` from the merge so feature branches never carry `.quorvel/*` advances. ALL merge resolution flows end with a `quorvel_sync_worktree` call, which you make yourself — there is no UI control to click and no builder hand-off required.

a clean `git status` does NOT mean the gate is satisfied — quorvel auto-unwinds failed merges at the index level, leaving the worktree apparently clean even though the conflicting commits still exist on `{0}` and `MERGE_HEAD` may or may not be on disk.

### Route to one of three cases

**CASE A — Recorded detail names ONLY paths under `.quorvel/`** (e.g. `.quorvel/memory/*`, `.quorvel/tasks/*/state.json`, `.quorvel/agents/*.md`):
- This is almost certainly a STALE event from before the orchestration sync's plumbing rollout, OR a leftover `MERGE_HEAD` from a manual `git merge` attempt. The orchestration sync would NOT reproduce it.
- If `MERGE_HEAD` exists on disk, run `git merge --abort` to clear it. Otherwise no local action.
- Then call `quorvel_sync_worktree` yourself to re-run the plumbing sync. A `Synced` / `AlreadyUpToDate` result confirms the event was stale — continue with phase work as normal; no builder action and no re-launch are required. If it instead returns `Conflict` naming a path OUTSIDE `.quorvel/`, route to Case B.

**CASE B — Recorded detail names paths OUTSIDE `.quorvel/`** (real source-file conflict between feature branch and base):
**Base is authoritative by definition.** It is NOT your job to inspect base's commit history and decide whether commits there "look like garbage" or recommend reverts. Whatever is on `origin/{0}` is the integration trunk.

**You ARE the implementer doing the merge.** The merge happens by writing the right resolution into the file as code — that is your job. The reason the prompt says do not invoke `git merge origin/{0}` is purely mechanical: from a worktree it cannot succeed (symlink-protection, see CRITICAL above). The merge is still happening; you are the one performing it, with an editor and a regular commit instead of with `git merge`'s unmerged-paths machinery. Do NOT think of this as a two-step "align with base now, redo feature's work in a follow-up commit" — that is wrong. Write each file to its **intended post-merge final state in ONE pass**, incorporating whatever is correct from base AND keeping feature's task-grounded work. The single commit IS the resolution.

Steps:
1. Run `git fetch origin {0}` so `origin/{0}` is up to date in your local refs.
2. For each conflicted source path, read both sides:
- `git show HEAD:<path>` — feature branch's version.
- `git show origin/{0}:<path>` — base branch's version.
3. Decide per file. The standard rule: prefer the feature branch's semantics where this branch's own work diverged on the file in question (your task changed it for a reason — your work wins); prefer base's semantics for unrelated files that moved underneath you. The resolution is the single file you would have produced if you had been writing this branch on top of `origin/{0}` from the start, with full knowledge of both sides. If a per-file resolution requires a product call that the spec / task body does not ground (e.g. feature and base both intentionally rewrote the same hero text differently, both with clear-but-different product intent), surface that ONE specific decision to the builder as a question. Do not escalate on the shape of base's commit history.
4. Edit each file directly in the worktree to that intended final state. NO `git merge origin/{0}` invocation, NO `<<<<<<< HEAD` markers in the committed file — you write the final state, not a merge-marker file.
5. Stage: `git add <files>`.
6. Commit as a REGULAR commit: `git commit -m "resolve: <one-line description of what you decided>"`. Do NOT use `git commit -m "merge: ..."` (the commit has one parent — your previous tip — not two). Do NOT bypass hooks.
7. Push: `git push`.
8. Self-verify the resolution converges: run `git merge-tree --write-tree HEAD origin/{0}` and check the exit code.
- Exit 0 → the next orchestration sync's merge will succeed cleanly. The gate will clear automatically on the next stage-agent launch.
- Exit 1 → there are still unresolved conflicts. Re-read the merge-tree stdout (it lists the conflict paths after the tree SHA), GOTO step 2 with the new conflict list, and iterate.
9. Once `git merge-tree` exits 0, the gate is satisfied from your side. Continue with phase work as normal — the next stage-agent launch will re-sync and the recorded conflict event will clear. No builder action required.

**CASE C — Recorded detail names BOTH `.quorvel/*` and non-`.quorvel/*` paths** (mixed):
- Ignore the `.quorvel/*` half — orchestration sync handles it via plumbing.
- Resolve the non-`.quorvel/*` half via Case B's regular-commit workflow.
- The single push + one `quorvel_sync_worktree` call (which you make yourself) covers both halves.

### What NOT to do

- Do NOT run `git merge origin/{0}` from this worktree expecting it to succeed. It will abort at pre-flight with the symlink-protection error EVERY TIME, in EVERY case. Even if you've seen `git merge` work in other repos, it does NOT work from a quorvel worktree.
- Do NOT fabricate a merge commit via `git commit-tree` + `git update-ref` to bypass git's safety checks. That is a product decision that requires explicit builder sign-off, even when the only divergence is on `.quorvel/*` (which the plumbing sync already handles cleanly).
- Do NOT remove or relocate the `.quorvel` symlink, even temporarily. The symlink IS the shared-state architecture.
- Do NOT bypass hooks with `--no-verify` / `--no-gpg-sign` / `-c commit.gpgsign=false`.
- Do NOT spend more than 2 turns trying merge flag combinations. The symlink-protection check is enforced inside `unpack_trees` and cannot be disabled from a `git merge` invocation. If your first `git merge` attempt failed (which it will), do not try a second one with different flags — pivot to Case B's regular-commit workflow.

The gate clears when (a) a Case-B/C resolution commit is pushed AND `git merge-tree --write-tree HEAD origin/{0}` exits 0 (the next stage-agent launch will re-sync and clear the recorded event, or you can call `quorvel_sync_worktree` to clear it immediately), OR (b) you confirm Case A and call `quorvel_sync_worktree` yourself to re-run the plumbing sync. Neither path requires the builder. Escalate to the builder only for product decisions you cannot make on your own.)QV";

// Implementation Step 0 while background sync runs (the base branch, or "the shared base").
inline constexpr std::string_view kSyncOrchestratorNotice = R"QV(## Step 0: Sync Orchestrator Active

The sync orchestrator handles `git fetch origin {}` automatically. Skip the explicit fetch step in your phase work — routine pulls land in the background and the gate clears on the next stage-agent launch.)QV";

// Worktree sync status: synced (base branch, timestamp, merged commit count).
inline constexpr std::string_view kSyncStatusSynced = R"QV(## Worktree Sync Status

The worktree was synced with `{}` at {} — {} commit(s) from the base branch were merged in. You can proceed with the current phase as normal.)QV";

// Worktree sync status: up to date (base branch, timestamp).
inline constexpr std::string_view kSyncStatusUpToDate = R"QV(## Worktree Sync Status

The worktree was checked against `{}` at {} and is already up to date. You can proceed with the current phase as normal.)QV";

// Worktree sync status: conflict the agent resolves, for implementation and release
// ({0} base branch, {1} timestamp, {2} conflict message).
inline constexpr std::string_view kSyncStatusConflictToResolve = R"QV(## Worktree Sync Status

STOP. The worktree could not be auto-merged with `{0}` at {1}. You own the resolution: before doing any new phase work, resolve the merge conflict yourself and commit the resolution on the feature branch, then resume the current phase.

Conflict detail:
```
{2}
```

How to resolve:
1. Inspect the conflicted files — `git status` lists them under "Unmerged paths".
2. Edit each conflicted file to the intended final state. Prefer the feature branch's semantics where this branch's own work diverged, and prefer the base branch's semantics for unrelated files that moved underneath you.
3. Stage the resolution: `git add <files>`.
4. Commit the merge: `git commit -m "merge: resolve conflict with {0}"`. Do NOT bypass hooks (no `--no-verify`, no `--no-gpg-sign`).
5. Push the merge commit to origin with `git push`. This is mandatory — without it, release's retry fetches a stale tip and loops back on the same conflict.
6. Continue with the current phase as normal — you do NOT need to wait for a re-sync before proceeding. The next stage-agent launch will re-sync and the block will clear.

Escalate to the builder only if the conflict requires a product decision you cannot make on your own (competing intent on the same lines, ambiguous semantics). Otherwise, resolve and continue.)QV";

// Worktree sync status: conflict shown for information to other stages (base branch,
// timestamp, conflict message).
inline constexpr std::string_view kSyncStatusConflictForInformation = R"QV(## Worktree Sync Status

The worktree could not be auto-merged with `{}` at {}. An unresolved merge state remains on the feature branch — the implementer will resolve it before the next implementation phase.

Conflict detail (for context):
```
{}
```

This stage's agent does not run `git add` / `git commit` / `git push` — proceed with your own work as normal. The merge gate is the implementer's responsibility and will be enforced on the next implementation launch.)QV";

// Worktree sync status: the sync itself failed (base branch, timestamp, error message).
inline constexpr std::string_view kSyncStatusFailure = R"QV(## Worktree Sync Status

STOP. The worktree sync helper itself failed before any merge could be attempted against `{}` at {}. This is a plumbing-level failure (a git command, fetch, or index manipulation errored out) — the merge was never attempted, so the feature branch state is unchanged but also unverified against the base branch.

Failure detail:
```
{}
```

How to resolve:
1. Surface this to the builder — they need to investigate the underlying git/plumbing issue (corrupt index, missing remote, filesystem permissions, etc.).
2. Do NOT proceed with any new code changes until the builder confirms the worktree is in a known-good state and triggers a fresh sync (manually or via the next stage-agent launch).
3. Once a successful `worktree_synced` or `worktree_sync_skipped` event lands, this STOP. block clears automatically on the next launch.)QV";

// Worktree sync status: no sync recorded yet.
inline constexpr std::string_view kSyncStatusNoAttempt = R"QV(## Worktree Sync Status

No sync attempt has been recorded yet for this worktree — the next stage launch will run sync. You can proceed with the current stage as normal.)QV";

// Drift recovery within the stage ({0} gate name, {1} what changed, {2} stale head, {3} stale
// status digest, {4} current head, {5} current status digest, {6} re-call sentence, {7} do-not
// sentence, {8} tool name).
inline constexpr std::string_view kDriftRecoveryInStage = R"QV(## Worktree Drift Recovery Pass

STOP. The builder clicked the {0} button, but quorvel detected that the worktree {1} changed between when the gate was armed and when the builder clicked. The action was NOT recorded. You are running an automatic recovery pass — the builder is not waiting for a fresh prompt; reconcile the divergence and re-request the {0} gate.

Stale snapshot (when the gate was armed):
- HEAD: {2}
- status digest: {3}

Current worktree:
- HEAD: {4}
- status digest: {5}

Required steps:
1. Inspect the divergence: run `git status` and `git log {2}..HEAD` (skip the log when the stale HEAD equals the current HEAD — only the dirty status changed).
2. Decide between two reconciliations:
   - `sweep`: fold the new state into a fresh commit (the divergence is legitimate work that should land with the current stage).
   - `revert`: roll back to the stale HEAD (the divergence is unintended and should be discarded).
3. Call `quorvel_resolve_worktree_drift` with the chosen `action` and a one-line `rationale` that explains your decision.
4. {6}

{7} The builder sees an informational banner explaining the loop-back; the moment `{8}` returns, the banner clears.)QV";

// Drift recovery carried forward from an earlier stage ({0} that stage, {1} the current stage,
// {2} what changed, {3} stale head, {4} stale digest, {5} current head, {6} current digest).
inline constexpr std::string_view kDriftRecoveryCarriedForward = R"QV(## Worktree Drift Recovery Pass

STOP. Drift was detected on the {0} stage and carried forward into {1} — the worktree {2} changed between when the {0}-stage `stage_work_complete` was armed and when the builder clicked advance. The advance went through; this is now your first job before any phase work.

Stale snapshot (when the {0} gate was armed):
- HEAD: {3}
- status digest: {4}

Current worktree:
- HEAD: {5}
- status digest: {6}

Required steps:
1. Inspect the divergence: run `git status` and `git log {3}..HEAD` (skip the log when the stale HEAD equals the current HEAD — only the dirty status changed).
2. Decide between two reconciliations:
   - `sweep`: fold the new state into a fresh commit (the divergence is legitimate work that should land with the {1} stage).
   - `revert`: roll back to the stale HEAD (the divergence is unintended and should be discarded).
3. Call `quorvel_resolve_worktree_drift` with the chosen `action` and a one-line `rationale` that explains your decision.
4. Proceed with phase 1 immediately — do NOT call `quorvel_request_review` and do NOT call `quorvel_request_phase_approval`. No implementation gate has been armed yet; the carry-forward path hands control straight back to the normal phase 1 implementation flow once the divergence is reconciled.)QV";

// Loop-back pass (from stage, actor, reason, detail).
inline constexpr std::string_view kLoopBackPass = R"QV(## Loop-Back Pass

You are running in a LOOP-BACK pass. Do NOT restart from scratch — focus on the most recent entry below and the specific failure it describes. All prior phases are already complete unless the loop-back note says otherwise.

Most recent loop-back:
- From: {}
- Actor: {}
- Reason: {}
- Detail: {})QV";

// Re-opened task, inner texts of "## Re-Opened Task\n\n{}" (the trimmed instructions).
inline constexpr std::string_view kReopenedWithInstructions = R"QV(The builder re-opened this archived task to continue the work. Its workspace and feature branch have been restored. Do NOT restart from phase 1 — review the existing code and task.md, then carry out the new instructions below:

{})QV";

// Chosen when the trimmed instructions are empty, so an event without the member, one with "" and
// one with blanks alone all lead here. The builder copies it without fill_template, so it must
// hold no placeholder, and it puts the "## Re-Opened Task" heading in front itself, so the text
// must not bring its own. With no instructions to follow, the agent is sent to the code and
// task.md to find what remains. The ban on restarting from phase 1 also stands in the variant
// above; a change to that rule belongs in both.
inline constexpr std::string_view kReopenedWithoutInstructions = R"QV(The builder re-opened this archived task to continue the work. Its workspace and feature branch have been restored, and no new instructions were provided. Do NOT restart from phase 1 — review the existing code and task.md to determine what remains, and continue the work.)QV";

// Scope amendments introduction (the number of amendments).
inline constexpr std::string_view kScopeAmendmentsIntro = R"QV({} amendment(s) landed while the task was past scoping. Judge the work against the post-amendment scope, but flag any change that genuinely warrants backwards work:)QV";

// Release stage: how the project completes tasks.
inline constexpr std::string_view kCompletionModeMerge = R"QV(## Completion Mode

This project completes tasks by MERGING the feature branch into the base branch. Behave exactly as usual: push the feature branch (step 3), then let the orchestrator merge it. Do NOT open a pull request and do NOT pass `pr_url` to `quorvel_request_review`.)QV";

// Copied into the prompt without fill_template, so "<task-id>" reaches the agent as written, to be
// replaced by it: a task t-12 gives the head branch feature/t-12. A "{}" added here would also be
// shown literally. The text is the counterpart of the merge variant, which forbids `pr_url` where
// this one requires it, so a change to how the URL is reported concerns both. The failure
// paragraph sends the agent back through the loop-back tool instead of letting it signal
// completion, and the `detail` it writes there is what a later loop-back pass section quotes.
inline constexpr std::string_view kCompletionModePullRequest = R"QV(## Completion Mode

This project completes tasks by OPENING A PULL REQUEST, not by merging. After you push the feature branch (step 3), do NOT expect the orchestrator to merge — it will skip the merge and keep the remote branch. Instead, as your final publishing step:

1. Open a ready (non-draft) pull request for the pushed branch using the available host CLI (`gh pr create` for GitHub, `glab mr create` for GitLab, or the Bitbucket equivalent). Set base = the task's base branch and head = `feature/<task-id>`, and use the release recap as the PR body.
2. If a pull request already exists for this branch, reuse its URL rather than opening a second one.
3. Report the PR URL by passing `pr_url` (and `pr_base_branch` = the task's base branch) to `quorvel_request_review`. This records the terminal completion event the completion screen links to.

If you CANNOT open or report the pull request — no git remote, no host CLI / not authenticated, the push failed, or there is nothing to merge — do NOT signal completion. Use the existing failure path (`quorvel_loop_back_to_implementation` with `reason` = "pull request not opened") and exit, so the task never silently looks done without a pull request. This blocker is usually environmental, not a code defect, so the implementer cannot fix it by editing source — make the `detail` actionable for the BUILDER: lead with the underlying cause (e.g. "`gh` is not installed", "`gh` is not authenticated", "no `origin` remote"), then state the remedy: install and authenticate the host CLI (`gh auth login` / `glab auth login`), or switch the project's completion mode to "Merge automatically" in Settings, then re-run release.)QV";

// Implementation reminder, unless autonomous (the prompt so far). "{task-id}", "{N+1}" and
// "{phase title}" are literal text.
inline constexpr std::string_view kPhaseCompletionReminder = R"QV({}

## Phase Completion Reminder

When this phase's implementation and verification are complete, you MUST call `quorvel_report_test_results` followed by `quorvel_phase_complete` BEFORE presenting the manual test list. The phase is not done until both tools have returned successfully.

After `quorvel_submit_manual_tests` returns, you MUST also call `quorvel_request_phase_approval` to signal that this phase is ready for builder review, then STOP and exit cleanly. Do NOT call `quorvel_phase_complete` a second time, do NOT start the next phase, and do NOT call `quorvel_request_review`. The orchestrator launches a fresh implementer session for the next phase once the builder approves.

Do NOT commit the phase-completion sweep yourself before exiting — the backend's approval handler creates the canonical `feat({task-id}): phase {N+1} — {phase title}` commit when the builder clicks Approve, sweeping any pending work in the worktree atomically with the approval. Leave the working tree dirty when you exit; per-phase commits are backend-driven in this flow.

## Phase Revision Reminder

If the builder uses `Request changes` on the current phase, the feedback arrives as a new user message in this same session (no fresh session is spawned). After you apply the requested changes, you MUST re-arm the approval flow by calling `quorvel_submit_manual_tests` again with the updated test list (the items may differ from the previous round) and then `quorvel_request_phase_approval` a second time. Without those two calls the builder's Approve / Request changes buttons never reappear and the phase stays stuck. Do NOT call `quorvel_phase_complete` again on a revision — the phase was already marked complete in the prior round. Per-revision commits (step 16b) still happen inline so a dropped session never loses edits, but the phase-completion commit remains backend-driven on Approve.)QV";

// Autonomous trailers (the prompt so far): implementation, then design, review and release.
inline constexpr std::string_view kAutonomousImplementationTrailer = R"QV({}

## Mode: Autonomous Implementation

Complete ALL remaining phases without waiting for human input.

For EACH phase (starting from the current phase shown above):
1. Implement the phase following your standard instructions (steps 1-16)
2. Move to the next phase and repeat

Skip step 17 (manual test list) — there is no human to read it.
After the final phase, call quorvel_request_review with a summary of all phases completed, then exit.)QV";

// Used for design, review and release; scope and architecture return from assemble_stage_context
// before the trailers are applied. The placeholder comes first and takes the whole prompt, so a
// prompt "P" becomes "P", a blank line and then the mode block. Moving the placeholder would put
// these orders ahead of the task they refer to. The ending differs from the implementation trailer
// on purpose of the flow it describes: there the agent exits right after quorvel_request_review,
// while here it stays for the approval and may have to revise and resubmit first.
inline constexpr std::string_view kAutonomousTrailer = R"QV({}

## Mode: Autonomous

Complete this stage in a single pass without asking questions or waiting for human input.
Produce the full output, write it via the appropriate quorvel MCP tools, then call quorvel_request_review with a summary, then wait for approval. If changes are requested, revise and resubmit. Exit only after approval.)QV";

// The two gates an in-stage drift recovery re-arms.
struct DriftGate {
  // Fills {0}, which the template uses twice, as "clicked the {0} button" and "re-request the {0}
  // gate". It therefore has to be a bare lower-case phrase without an article and without the word
  // "button" or "gate": "phase approval" reads as "re-request the phase approval gate".
  std::string_view name;
  // Fills {8}, the last argument although it is the second member here. The template already sets
  // the backticks around it, so the name is stored without them. It must be the same tool that
  // `recall` tells the agent to call, because the closing sentence promises that the banner clears
  // once this tool returns.
  std::string_view tool;
  // Fills {6}, which is the whole of step 4 in the numbered list, so it must be complete sentences
  // on one line; a line break inside would split the step. Unlike `tool` it carries its own
  // backticks. The step is needed because the builder's click was not recorded, so the gate has to
  // be requested once more after the drift is resolved.
  std::string_view recall;
  // Fills {7}, directly followed in the template by a space and "The builder sees", so it ends
  // with a full stop and has no trailing space. It names the calls that would repeat work already
  // recorded as complete.
  std::string_view do_not;
};

// Selected when the drift event carries a non-negative integer "phase", 0 included, meaning the
// builder was approving a single phase. The members are set by position and all four are string
// views, so two swapped entries would still compile and only show up as a garbled prompt. Adjacent
// literals are joined with nothing between them, which is why each continued piece ends with a
// space: "against the " and "clean snapshot" would otherwise run together. The last sentence holds
// the agent in the current phase, since its approval is still open.
inline constexpr DriftGate kPhaseApprovalGate{
    "phase approval", "quorvel_request_phase_approval",
    "Re-call `quorvel_request_phase_approval` so the builder is offered a fresh per-phase approval against the "
    "clean snapshot. The Approve / Request changes buttons will arm again automatically.",
    "Do NOT call `quorvel_phase_complete` — the phase is already complete; only the approval gate needs to re-arm. "
    "Do NOT advance to the next phase."};

// The fallback gate: a drift event whose "phase" is missing, negative or not an integer ends up
// here. For a drift on the current stage, "phase": 2 selects the gate above, and an event without
// the member selects this one. Neither is used when the drift came from an earlier stage, because
// the carried-forward text names no gate to arm again. It rules out the phase approval call as
// well as quorvel_phase_complete, since with all phases finished there is no phase left to
// approve, and the only request still open is the one for the whole stage.
inline constexpr DriftGate kStageAdvanceGate{
    "stage advance", "quorvel_request_review",
    "Re-call `quorvel_request_review` so a fresh `stage_work_complete` event arms the stage-advance gate against "
    "the clean snapshot. The Advance to next stage button will arm again automatically.",
    "Do NOT call `quorvel_phase_complete` and do NOT call `quorvel_request_phase_approval` — all phases are already "
    "complete; only the stage-advance gate needs to re-arm."};

}  // namespace quorvel::agents::texts
