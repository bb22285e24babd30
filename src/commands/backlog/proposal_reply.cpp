/*
 * Decodes the page's answer to a backlog proposal and resolves that proposal in the application
 * state. The from_json_arg functions check types and required keys and build the records, each
 * ending at its first error; mcp_respond_proposal then acts on the finished list. It resolves the
 * proposal only when no item is kept, since a kept item ends the call with an error.
 */
#include "commands/backlog/proposal_reply.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "observability/log.hpp"
#include "state/app_state.hpp"
#include "util/json_describe.hpp"

namespace quorvel::commands::backlog {

namespace {

using nlohmann::json;

// Field readers in the decoder's words: absent or null is none, another type is refused.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(util::invalid_type(util::describe_json_value(*it), "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

// None and an empty list are different results: a missing key gives the first, [] the second. One
// element that is not a string, null included, refuses the whole list.
Result<std::optional<std::vector<std::string>>> optional_texts(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::vector<std::string>>{};
  if (!it->is_array()) return fail(util::invalid_type(util::describe_json_value(*it), "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : *it) {
    if (!e.is_string()) return fail(util::invalid_type(util::describe_json_value(e), "a string"));
    out.push_back(e.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

Result<std::string> required_text(const json& object, const char* key) {
  auto value = optional_text(object, key);
  // value is a Result around an optional: this line asks whether the read failed, the next whether
  // a text was there. For {"agent": 5} the type error returns here; for {} the next line reports
  // the missing field.
  if (!value) return fail(value.error());
  if (!*value) return fail(fmt::format("missing field `{}`", key));
  return std::move(**value);
}

}  // namespace

Result<ProposalProvenance> ProposalProvenance::from_json_arg(const json& value) {
  if (!value.is_object())
    return fail(util::invalid_type(util::describe_json_value(value), "struct ProposalProvenance"));
  auto agent = required_text(value, "agent");
  if (!agent) return fail(agent.error());
  // Looked at only once agent is good, so two missing texts give one error, for agent.
  auto origin = required_text(value, "originDescriptor");
  if (!origin) return fail(origin.error());
  return ProposalProvenance{std::move(*agent), std::move(*origin)};
}

Result<ProposalResolution> ProposalResolution::from_json_arg(const json& value) {
  // find gives end() on a value that is not an object, so without this check a wrong type would be
  // reported as a missing keep.
  if (!value.is_object())
    return fail(util::invalid_type(util::describe_json_value(value), "struct ProposalResolution"));
  ProposalResolution r;
  auto keep = value.find("keep");
  // keep has no default: an item the page did not decide on is refused and not taken as dismissed.
  if (keep == value.end() || keep->is_null()) return fail("missing field `keep`");
  if (!keep->is_boolean()) return fail(util::invalid_type(util::describe_json_value(*keep), "a boolean"));
  r.keep = keep->get<bool>();
  for (auto [key, field] : {std::pair{"title", &r.title}, std::pair{"description", &r.description},
                            std::pair{"type", &r.type}, std::pair{"epic", &r.epic}, std::pair{"module", &r.module},
                            std::pair{"size", &r.size}}) {
    // The fields are read in the listed order and the first failure returns, so a bad title is
    // reported ahead of a bad size. The text is moved into the record only after its check.
    auto text = optional_text(value, key);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  auto labels = optional_texts(value, "labels");
  if (!labels) return fail(labels.error());
  r.labels = std::move(*labels);
  for (auto [key, field] : {std::pair{"reason", &r.reason}, std::pair{"key", &r.key}}) {
    auto text = optional_text(value, key);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  auto depends_on = optional_texts(value, "dependsOn");
  if (!depends_on) return fail(depends_on.error());
  r.depends_on = std::move(*depends_on);
  return r;
}

Result<ProposalResolutions> ProposalResolutions::from_json_arg(const json& value) {
  if (!value.is_array()) return fail(util::invalid_type(util::describe_json_value(value), "a sequence"));
  ProposalResolutions out;
  for (const auto& element : value) {
    auto resolution = ProposalResolution::from_json_arg(element);
    // A failure drops the resolutions already collected, so the caller gets either the full list
    // in the page's order or an error.
    if (!resolution) return fail(resolution.error());
    out.items.push_back(std::move(*resolution));
  }
  return out;
}

Result<nlohmann::ordered_json> mcp_respond_proposal(state::AppState& state, const std::string& request_id,
                                                    const ProposalProvenance& /*provenance*/,
                                                    const std::vector<ProposalResolution>& items) {
  // Only success matters here, as the path itself is not used: without a repository the call ends
  // before an item is looked at.
  auto repo = state.get_repo_path();
  if (!repo) return fail(repo.error());
  // Goes through the items before anything is resolved, so a list of one dismissed and one kept
  // item fails as a whole and this call leaves the proposal unresolved.
  for (const auto& item : items) {
    if (item.keep) {
      // Writing backlog items belongs to the backlog store, which this build does not have.
      observability::log::warn("quorvel::backlog", "[backlog proposal] kept items cannot be written: the backlog is not available",
                {{"request_id", request_id}});
      return fail("Backlog items cannot be created yet: the backlog is not available in this build");
    }
  }
  state::ProposalResponse response;
  // One outcome for each item: three dismissed items give three "dismissed" entries, each with an
  // empty second value, and an empty list gives none.
  for (std::size_t i = 0; i < items.size(); ++i) response.outcomes.emplace_back("dismissed", std::nullopt);
  // A failure to resolve is written to stderr and does not change the answer.
  if (Status resolved = state.resolve_proposal(request_id, std::move(response)); !resolved) {
    std::fprintf(stderr, "[backlog proposal] could not resolve %s: %s\n", request_id.c_str(), resolved.error().c_str());
  }
  // Reached only when no item was kept, so there are no created items to return.
  return nlohmann::ordered_json::array();
}

}  // namespace quorvel::commands::backlog
