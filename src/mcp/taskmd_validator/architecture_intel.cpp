/*
 * Checks the JSON payload of one architecture pass and returns the faults found, each with a code,
 * a message and a hint on how to put it right. The pass name picks the checks: the first pass
 * holds decisions to choose between, the second a summary, a scorecard of tiles and a list of
 * phases. The checks append to one shared error list and carry on, so a single call reports
 * independent faults together; a check stops early where a value of the wrong type leaves nothing
 * to walk through.
 */
#include "mcp/taskmd_validator/architecture_intel.hpp"

#include <array>

#include <fmt/format.h>

#include "mcp/taskmd_validator/json_members.hpp"

namespace quorvel::mcp::taskmd_validator {

namespace {

using nlohmann::json;

// The tile the scorecard hints show as a complete, valid example.
constexpr std::string_view kExampleTile =
    R"({ "category": "files", "label": "new files", "items": [{ "name": "src/foo.ts", "note": "new module" }] })";

// The hint in check_tile() spells these out by hand, so a change here needs the same change there.
constexpr std::array<std::string_view, 5> kTileCategories = {"files", "modules", "functions", "reusable", "changes"};
constexpr std::array<std::string_view, 3> kEfforts = {"Small", "Medium", "Large"};

// The member's text when it is a string, else empty; and whether that text is in `set` exactly.
template <std::size_t N>
std::pair<std::string_view, bool> canonical(const json& object, std::string_view key,
                                            const std::array<std::string_view, N>& set) {
  auto text = string_member(object, key);
  // Text outside the set is still returned, so that the message can quote it: "files" gives
  // {"files", true}, "Files" gives {"Files", false}, and a number gives an empty view and false,
  // shown as ''.
  if (!text) return {std::string_view{}, false};
  return {*text, std::ranges::find(set, *text) != set.end()};
}

// Meant for an item that has already failed the name check, which is why the last case, where
// objects land, can say that the name is missing or empty.
std::string_view kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    default: return "an object without a non-empty string `name`";
  }
}

bool non_empty_array(const json* value) { return value && value->is_array() && !value->empty(); }

void check_decisions(const json& payload, ValidationErrors& errors) {
  const json* decisions = member(payload, "decisions");
  // Having no decisions member is not an error, and neither is an empty array, for which the loop
  // below does not run.
  if (!decisions) return;
  if (!decisions->is_array()) {
    append_error(errors, "arch_intel_decisions_not_array", "decisions must be an array",
                 "Provide decisions as a JSON array (use [] when the architecture is unambiguous).");
    return;
  }
  for (std::size_t i = 0; i < decisions->size(); ++i) {
    const json& decision = (*decisions)[i];
    if (blank_member(decision, "what")) {
      append_error(errors, "arch_decision_missing_what", fmt::format("decisions[{}].what is empty", i),
                   "State what is being decided, in business language (the question on the card).");
    }
    if (blank_member(decision, "why")) {
      append_error(errors, "arch_decision_missing_why", fmt::format("decisions[{}].why is empty", i),
                   "Explain why this decision matters so the builder can steer it.");
    }
    const json* options = member(decision, "options");
    // Labels are looked at once there are exactly two options. With three, the decision gets one
    // arch_decision_invalid_options error and none about labels.
    if (options && options->is_array() && options->size() == 2) {
      for (std::size_t j = 0; j < 2; ++j) {
        if (blank_member((*options)[j], "label")) {
          append_error(errors, "arch_decision_option_missing_label",
                       fmt::format("decisions[{}].options[{}].label is empty", i, j),
                       "Give each option a short business-language label.");
        }
      }
    } else {
      append_error(errors, "arch_decision_invalid_options",
                   fmt::format("decisions[{}].options must be an array of exactly two options", i),
                   "Provide exactly two recommended options; the builder may also answer freeform.");
    }
  }
}

// Category, label and items are judged independently, so one tile can yield several errors.
void check_tile(const json& tile, std::size_t i, ValidationErrors& errors) {
  if (auto [category, ok] = canonical(tile, "category", kTileCategories); !ok) {
    append_error(errors, "arch_scorecard_invalid_category",
                 fmt::format("scorecard[{}].category '{}' is not in the canonical set", i, category),
                 fmt::format("Use one of: 'files', 'modules', 'functions', 'reusable', 'changes' (lowercase, exact "
                             "match). A complete valid tile looks like: {}",
                             kExampleTile));
  }
  if (blank_member(tile, "label")) {
    append_error(errors, "arch_scorecard_missing_label", fmt::format("scorecard[{}].label is empty", i),
                 fmt::format("Give the category a display label, e.g. 'new files'. A complete valid tile looks like: {}",
                             kExampleTile));
  }
  const json* items = member(tile, "items");
  // Unlike an empty array, a missing items member is an error; without an array there is nothing
  // to loop over, hence the return.
  if (!items || !items->is_array()) {
    append_error(errors, "arch_scorecard_items_not_array", fmt::format("scorecard[{}].items must be an array", i),
                 fmt::format("List the drill-down items as objects (use [] when there are none). A complete valid "
                             "tile looks like: {}",
                             kExampleTile));
    return;
  }
  for (std::size_t j = 0; j < items->size(); ++j) {
    const json& item = (*items)[j];
    // A bare string as the second item of the first tile is reported as "scorecard[0].items[1] is
    // a string", with the wording from kind_of(). A note is not looked at, whatever its type.
    if (!blank_member(item, "name")) continue;
    append_error(errors, "arch_scorecard_item_invalid_shape",
                 fmt::format("scorecard[{}].items[{}] is {} \u2014 each item must be an object {{ name, note? }} with "
                             "a non-empty string `name`, not a string",
                             i, j, kind_of(item)),
                 fmt::format("Each item is an object like {{ \"name\": \"src/foo.ts\", \"note\": \"new module\" }} "
                             "\u2014 a bare string renders a blank row. The `note` is optional. A complete valid tile "
                             "looks like: {}",
                             kExampleTile));
  }
}

void check_phase(const json& phase, std::size_t i, ValidationErrors& errors) {
  const json* number = member(phase, "number");
  if (!number || !integer_value(*number)) {
    append_error(errors, "arch_phase_missing_number", fmt::format("phases[{}].number must be an integer", i),
                 "Number each phase to match the scope's declared phases.");
  }
  if (blank_member(phase, "title")) {
    append_error(errors, "arch_phase_missing_title", fmt::format("phases[{}].title is empty", i),
                 "Give the phase a short title.");
  }
  // An absent member, a value of another type and an empty array all give this one error; the
  // entries themselves are not examined.
  if (!non_empty_array(member(phase, "verification"))) {
    append_error(errors, "arch_phase_missing_verification",
                 fmt::format("phases[{}].verification must be a non-empty array", i),
                 "List at least one concrete verification check per phase (the implementer's contract).");
  }
  // The match is case-sensitive, so "small" is refused and quoted in the message, while a missing
  // effort is quoted as ''.
  if (auto [effort, ok] = canonical(phase, "effort", kEfforts); !ok) {
    append_error(errors, "arch_phase_invalid_effort",
                 fmt::format("phases[{}].effort '{}' is not in the canonical set", i, effort),
                 "Set effort to 'Small', 'Medium', or 'Large' (exact match).");
  }
}

void check_full(const json& payload, ValidationErrors& errors) {
  if (blank_member(payload, "summary")) {
    append_error(errors, "arch_full_missing_summary", "summary is empty",
                 "Lead with a plain-language business summary of the key architecture decisions.");
  }
  // Absent, null and string all pass, and the string is not parsed as Mermaid.
  if (const json* diagram = member(payload, "diagram"); diagram && !diagram->is_string() && !diagram->is_null()) {
    append_error(errors, "arch_full_invalid_diagram", "diagram must be a string of Mermaid source or null",
                 "Provide Mermaid source as a string, or omit / set null when there is no diagram.");
  }
  // Absent and not an array get separate codes, since the hints differ. Neither returns, so the
  // phases are still checked; an empty scorecard passes.
  const json* scorecard = member(payload, "scorecard");
  if (!scorecard) {
    append_error(errors, "arch_full_missing_scorecard", "scorecard is missing",
                 "Provide a scorecard array (use [] only when there is genuinely no work to count).");
  } else if (!scorecard->is_array()) {
    append_error(errors, "arch_full_scorecard_not_array", "scorecard must be an array",
                 "Provide the work scorecard as a JSON array of category tiles.");
  } else {
    for (std::size_t i = 0; i < scorecard->size(); ++i) check_tile((*scorecard)[i], i, errors);
  }
  const json* phases = member(payload, "phases");
  // In contrast to the scorecard, an empty list is refused here. The return also keeps a null
  // pointer from reaching the loop.
  if (!non_empty_array(phases)) {
    append_error(errors, "arch_full_missing_phases", "phases must be a non-empty array",
                 "Emit the detailed implementation phases the implementer needs (one per scope phase).");
    return;
  }
  for (std::size_t i = 0; i < phases->size(); ++i) check_phase((*phases)[i], i, errors);
}

}  // namespace

// An empty result means that the payload passed. The pass name is compared exactly: "Full" yields
// the single arch_intel_invalid_pass error, and the payload is not looked at.
ValidationErrors validate_architecture_intel_payload(std::string_view pass, const json& payload) {
  ValidationErrors errors;
  if (pass == "decisions") {
    check_decisions(payload, errors);
  } else if (pass == "full") {
    check_full(payload, errors);
  } else {
    append_error(errors, "arch_intel_invalid_pass", fmt::format("pass '{}' is not 'decisions' or 'full'", pass),
                 "Set pass to 'decisions' (first pass: questions) or 'full' (second pass: summary + scorecard + "
                 "phases).");
  }
  return errors;
}

}  // namespace quorvel::mcp::taskmd_validator
