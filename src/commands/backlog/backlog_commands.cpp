// The page's backlog commands: capture, list, read, edit, delete, re-groom and promote items, and
// answer an agent's proposal of items. All run on the main thread.

#include <fmt/format.h>

#include "backlog/backlog_service.hpp"
#include "commands/registry.hpp"
#include "util/json_describe.hpp"

namespace quorvel::commands {

namespace {

using nlohmann::json;

// Field readers in the decoder's words: absent or null is none, another type is refused.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  // An absent key gives end() and no exception, so absence and null can share one test.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  // Other types are not converted: {"title": 5} is refused with an error that describes the 5 and
  // says a string was expected.
  if (!it->is_string()) return fail(util::invalid_type(util::describe_json_value(*it), "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

// An empty array comes back as a list with no entries, which is not the same as none, so "sent
// empty" and "not sent" stay apart. Null may stand in place of the list but not inside it: ["a",
// null] is refused as a whole.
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
  // A mistyped value already fails in optional_text, so only an absent or null key reaches the
  // missing-field message. An empty string counts as present.
  QV_TRY_ASSIGN(auto value, optional_text(object, key));
  if (!value) return fail(fmt::format("missing field `{}`", key));
  return std::move(*value);
}

// Turns one entry of the page's answer into a resolution. Only keep is required; the other fields
// stay empty optionals when they are left out. The first error ends the read, so the order of the
// reads decides which error the page sees.
Result<backlog::ProposalResolution> resolution_from_json(const json& value) {
  // Has to come before find, which gives end() for a value that is not an object; a wrong type
  // would then be reported as a missing keep.
  if (!value.is_object())
    return fail(util::invalid_type(util::describe_json_value(value), "struct ProposalResolution"));
  backlog::ProposalResolution r;
  auto keep = value.find("keep");
  if (keep == value.end() || keep->is_null()) return fail("missing field `keep`");
  if (!keep->is_boolean()) return fail(util::invalid_type(util::describe_json_value(*keep), "a boolean"));
  r.keep = keep->get<bool>();
  // In the record's declaration order, so the first mistyped field is the one reported.
  for (auto [key, field] : {std::pair{"title", &r.title}, std::pair{"description", &r.description},
                            std::pair{"type", &r.type}, std::pair{"epic", &r.epic}, std::pair{"module", &r.module},
                            std::pair{"size", &r.size}}) {
    // field points at a member of the record being built, so the text is stored in place. With
    // {"keep": true, "title": 5, "size": 7} the title error is returned and size is never looked
    // at.
    QV_TRY_ASSIGN(*field, optional_text(value, key));
  }
  QV_TRY_ASSIGN(r.labels, optional_texts(value, "labels"));
  for (auto [key, field] : {std::pair{"reason", &r.reason}, std::pair{"key", &r.key}}) {
    QV_TRY_ASSIGN(*field, optional_text(value, key));
  }
  QV_TRY_ASSIGN(r.depends_on, optional_texts(value, "dependsOn"));
  return r;
}

// A field the page may set or clear: absent leaves it, null clears it, a string sets it. (The
// inspect panel clears an epic, a module, a size or a possible duplicate by sending null.)
struct ClearableText {
  // Tells a null that was sent from a key that was not; value is empty in both cases.
  bool given = false;
  std::optional<std::string> value;

  // An absent epic gives no change, "epic": null gives a change that holds none, and "epic":
  // "auth" gives a change that holds auth. Without the flag the first two would look alike.
  backlog::OptionalTextChange change() const {
    if (!given) return std::nullopt;
    return value;
  }
};

}  // namespace

}  // namespace quorvel::commands

namespace quorvel::util {

// Decoded like an optional string, except that null is kept apart from an absent key.
template <>
commands::ClearableText Args::get<commands::ClearableText>(std::string_view key) {
  // An earlier failure stands and this read does nothing, so the first bad argument is the one
  // reported.
  if (error_) return {};
  const nlohmann::json* v = lookup(key, Presence::Optional);
  // An absent key and a failed lookup both leave given false; after a failure it is the caller's
  // args.ok() check that stops the command.
  if (error_ || !v) return {};
  // Handled ahead of the string decode, because null is a request to clear here and not a wrong
  // type.
  if (v->is_null()) return {true, std::nullopt};
  auto decoded = ArgKind<std::string>::decode(*v);
  if (!decoded) {
    reject(key, decoded.error());
    return {};
  }
  return {true, std::move(*decoded)};
}

}  // namespace quorvel::util

namespace quorvel::commands {

namespace {

// The page's form of `update_backlog_item`: a missing field is left as it is.
struct UpdateBacklogItemArgs {
  // Names the item to edit, so it is left out of changes() and passed to the service on its own.
  std::string item_id;
  // The plain optionals can be set but not cleared with null, since null and absent both decode to
  // none. Fields that need a cleared state use ClearableText.
  std::optional<std::string> title;
  std::optional<std::string> item_type;
  ClearableText epic;
  ClearableText module;
  ClearableText size;
  std::optional<std::vector<std::string>> labels;
  ClearableText duplicate_of;
  std::optional<std::string> raw_text;
  std::optional<std::vector<std::string>> depends_on;

  // Ties each JSON key to the member it fills, for args.record. It is a tuple because the member
  // pointers differ in type. A new field must be added both here and in changes(), or its value
  // will not reach the service.
  static constexpr auto arg_fields() {
    using A = UpdateBacklogItemArgs;
    return std::tuple{ArgField{"itemId", &A::item_id},         ArgField{"title", &A::title},
                      ArgField{"itemType", &A::item_type},     ArgField{"epic", &A::epic},
                      ArgField{"module", &A::module},          ArgField{"size", &A::size},
                      ArgField{"labels", &A::labels},          ArgField{"duplicateOf", &A::duplicate_of},
                      ArgField{"rawText", &A::raw_text},       ArgField{"dependsOn", &A::depends_on}};
  }

  // Copies the plain optionals as they are and turns each ClearableText into its three-way change,
  // so a field the page left out arrives as no change.
  backlog::ItemChanges changes() const {
    backlog::ItemChanges c;
    c.title = title;
    c.type = item_type;
    c.epic = epic.change();
    c.module = module.change();
    c.size = size.change();
    c.labels = labels;
    c.duplicate_of = duplicate_of.change();
    c.raw_text = raw_text;
    c.depends_on = depends_on;
    return c;
  }
};

// Fits each result type that backlog::to_json accepts. Promotion yields a task, so that command
// converts its result with tasks::to_json.
template <class T>
Answer item_answer(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return backlog::to_json(*result);
}

}  // namespace

}  // namespace quorvel::commands

// The proposal answer's two records, decoded with the JSON reader's words.
namespace quorvel::util {

using nlohmann::json;

template <>
struct ArgKind<backlog::ProposalProvenance> {
  static Result<backlog::ProposalProvenance> decode(const json& value) {
    if (!value.is_object())
      return fail(util::invalid_type(util::describe_json_value(value), "struct ProposalProvenance"));
    // Read first, so when both texts are missing the error names agent.
    QV_TRY_ASSIGN(std::string agent, commands::required_text(value, "agent"));
    QV_TRY_ASSIGN(std::string origin, commands::required_text(value, "originDescriptor"));
    return backlog::ProposalProvenance{std::move(agent), std::move(origin)};
  }
};

template <>
struct ArgKind<std::vector<backlog::ProposalResolution>> {
  // All or nothing: the first bad element ends the decode and the resolutions before it are
  // dropped. An empty array gives an empty list.
  static Result<std::vector<backlog::ProposalResolution>> decode(const json& value) {
    if (!value.is_array()) return fail(util::invalid_type(util::describe_json_value(value), "a sequence"));
    std::vector<backlog::ProposalResolution> out;
    for (const auto& element : value) {
      QV_TRY_ASSIGN(auto resolution, commands::resolution_from_json(element));
      out.push_back(std::move(resolution));
    }
    return out;
  }
};

}  // namespace quorvel::util

namespace quorvel::commands {

// Commands that change items, and the proposal answer, get the application handle; listing and
// reading get only the shared state.
void register_backlog_commands(CommandTable& table) {
  table.add("create_backlog_item", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto raw_text = args.get<std::string>("rawText");
    if (!args.ok()) return std::unexpected(args.error());
    return item_answer(backlog::create_backlog_item(ctx.app, raw_text));
  });
  table.add("list_backlog_items", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    if (!args.ok()) return std::unexpected(args.error());
    return item_answer(backlog::list_backlog_items(ctx.state));
  });
  table.add("read_backlog_item", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto item_id = args.get<std::string>("itemId");
    if (!args.ok()) return std::unexpected(args.error());
    return item_answer(backlog::read_backlog_item(ctx.state, item_id));
  });
  table.add("update_backlog_item", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto a = args.record<UpdateBacklogItemArgs>();
    if (!args.ok()) return std::unexpected(args.error());
    return item_answer(backlog::update_backlog_item(ctx.app, a.item_id, a.changes()));
  });
  table.add("delete_backlog_item", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto item_id = args.get<std::string>("itemId");
    if (!args.ok()) return std::unexpected(args.error());
    return answer_status(backlog::delete_backlog_item(ctx.app, item_id));
  });
  table.add("regroom_backlog_item", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto item_id = args.get<std::string>("itemId");
    if (!args.ok()) return std::unexpected(args.error());
    return item_answer(backlog::regroom_backlog_item(ctx.app, item_id));
  });
  table.add("promote_backlog_item", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto item_id = args.get<std::string>("itemId");
    if (!args.ok()) return std::unexpected(args.error());
    auto task = backlog::promote_backlog_item(ctx.app, item_id);
    if (!task) return std::unexpected(task.error());
    return tasks::to_json(*task);
  });
  table.add("mcp_respond_proposal", Mode::Sync, [](Args& args, Context& ctx) -> Answer {
    auto request_id = args.get<std::string>("requestId");
    auto provenance = args.get<backlog::ProposalProvenance>("provenance");
    auto items = args.get<std::vector<backlog::ProposalResolution>>("items");
    // Covers all three arguments, so one bad resolution refuses the whole answer before the
    // service is called.
    if (!args.ok()) return std::unexpected(args.error());
    return item_answer(backlog::mcp_respond_proposal(ctx.app, request_id, provenance, items));
  });
}

}  // namespace quorvel::commands
