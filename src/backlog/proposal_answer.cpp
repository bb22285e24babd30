// The builder's answer to an agent's backlog proposal, as the page sends it.

#include <cstdio>

#include <fmt/format.h>

#include "backlog/backlog_service.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"

namespace quorvel::backlog {

namespace {

// The answers of this run's proposals: request ids are made per run, so an answer can only be
// sent again while the program that asked still runs.
ProposalLedger& proposal_ledger() {
  static ProposalLedger ledger;
  return ledger;
}

}  // namespace

Result<std::vector<BacklogItem>> mcp_respond_proposal(const AppHandlePtr& app, const std::string& request_id,
                                                      const ProposalProvenance& provenance,
                                                      const std::vector<ProposalResolution>& answers) {
  state::AppState& state = app->state();
  QV_TRY_ASSIGN(const std::filesystem::path folder, resolve_dir(state));
  QV_TRY_ASSIGN(const ProposalWrite written, write_proposal(folder, request_id, provenance, answers, proposal_ledger()));

  // What was written is committed, announced and groomed even when the rest was not.
  if (!written.new_ids.empty()) {
    enqueue_backlog_commit(state, fmt::format("create {} proposed item(s)", written.new_ids.size()));
    emit_changed(*app);
    for (const std::string& id : written.new_ids) enqueue_grooming_for_item(app, id);
  }
  if (written.error) return fail(*written.error);

  state::ProposalResponse response;
  for (const ProposalOutcome& outcome : written.outcomes) response.outcomes.emplace_back(outcome.status, outcome.id);
  if (Status resolved = state.resolve_proposal(request_id, std::move(response)); !resolved) {
    std::fprintf(stderr, "[backlog proposal] could not resolve %s: %s\n", request_id.c_str(), resolved.error().c_str());
    std::fflush(stderr);
  }
  return written.items;
}

}  // namespace quorvel::backlog
