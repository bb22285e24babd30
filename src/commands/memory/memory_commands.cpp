// The page's memory commands: listing and editing entries, edits made to the rendered files
// outside the program, health, the log of entries given to agents, and consolidation runs with
// their failed starts. The three editing commands and the resolution of an outside edit take the
// application's memory-store lock, which the agents' memory tools take too; the readers take none
// (the store's files are only ever replaced whole).

#include <algorithm>

#include "agents/consolidation_session.hpp"
#include "commands/registry.hpp"
#include "memory/app_bridge.hpp"
#include "memory/consolidation.hpp"
#include "memory/external_edit.hpp"
#include "memory/health.hpp"
#include "memory/meta.hpp"
#include "memory/store.hpp"
#include "memory/usage.hpp"
#include "platform/shell/shell.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {

namespace {

namespace fs = std::filesystem;

// "reload" or "overwrite", exactly.
struct EditActionArg {
  memory::external_edit::ExternalEditAction value{};
  // Decodes the argument for resolve_external_edit. "reload" yields an action, the number 7 a type
  // error, and "merge" an error that names it and lists the two accepted words.
  static Result<EditActionArg> from_json_arg(const nlohmann::json& v) {
    if (!v.is_string()) return fail(util::invalid_type(util::describe_json_value(v), "a string"));
    // A reference into the JSON value, so nothing is copied. get_ref throws on a value that is not
    // a string, which is why the type check comes first.
    const auto& text = v.get_ref<const std::string&>();
    auto action = memory::external_edit::parse_action(text);
    if (!action) return fail("unknown variant `" + text + "`, expected `reload` or `overwrite`");
    return EditActionArg{*action};
  }
};

constexpr std::uint64_t kRecentReadsDefault = 20;
// Upper bound on what one request can ask for; get_recent_memory_reads clamps to it without an
// error.
constexpr std::uint64_t kRecentReadsMax = 100;

// Answers an edit with the entry from the store's outcome; whatever else the outcome holds is not
// sent to the page.
Json entry_json(const memory::store::MutationOutcome& done) { return memory::store::entry_to_json(done.entry); }

// The common start of the editing commands: the open repository, then the store lock held while
// `body` runs.
template <class F>
Answer under_store_lock(Context& ctx, F&& body) {
  // Looked up before the lock is taken, so if there is no path to work on the command fails
  // without waiting for an agent that holds the store.
  QV_TRY_ASSIGN(const fs::path repo, ctx.state.get_repo_path());
  return memory::with_memory_store(ctx.state.memory_store_mutex, [&]() -> Answer { return body(repo); });
}

// Turns a list result into one answer: an error is passed on as the command's error, otherwise the
// items are converted in their order.
template <class T, class ToJson>
Answer json_list(const Result<std::vector<T>>& items, ToJson to_json) {
  if (!items) return fail(items.error());
  // Starts as an array, so that no items give [] and not the null of a default-made Json.
  Json out = Json::array();
  for (const T& item : *items) out.push_back(to_json(item));
  return out;
}

// Archived entries are left out unless the page asks for them: an absent includeArchived counts as
// false.
Answer list_memory_entries(Args& args, Context& ctx) {
  const auto include_archived = args.get<std::optional<bool>>("includeArchived");
  if (!args.ok()) return fail(args.error());
  QV_TRY_ASSIGN(const fs::path repo, ctx.state.get_repo_path());
  return json_list(memory::store::list_all(repo, include_archived.value_or(false)), memory::store::view_to_json);
}

// Passes on the fields the page sent: an absent one reaches the store as nullopt, while an empty
// string arrives as a present value of length 0. Arguments are checked before the lock is taken,
// so a malformed request does not hold up the agents' tools.
Answer update_memory_entry(Args& args, Context& ctx) {
  const auto id = args.get<std::string>("id");
  const auto summary = args.get<std::optional<std::string>>("summary");
  const auto content = args.get<std::optional<std::string>>("content");
  const auto importance = args.get<std::optional<float>>("importance");
  if (!args.ok()) return fail(args.error());
  return under_store_lock(ctx, [&](const fs::path& repo) -> Answer {
    // The string views borrow from summary and content of the outer function, which stay alive
    // because under_store_lock returns only after the body has run.
    QV_TRY_ASSIGN(auto done, memory::store::update(memory::posted_sink(ctx.app), repo, id, importance,
                                                   summary ? std::optional<std::string_view>(*summary) : std::nullopt,
                                                   content ? std::optional<std::string_view>(*content) : std::nullopt));
    return entry_json(done);
  });
}

Answer archive_memory_entry(Args& args, Context& ctx) {
  const auto id = args.get<std::string>("id");
  if (!args.ok()) return fail(args.error());
  return under_store_lock(ctx, [&](const fs::path& repo) -> Answer {
    QV_TRY_ASSIGN(auto done, memory::store::archive(memory::posted_sink(ctx.app), repo, id));
    return entry_json(done);
  });
}

Answer supersede_memory_entry(Args& args, Context& ctx) {
  const auto old_id = args.get<std::string>("oldId");
  const auto summary = args.get<std::string>("summary");
  const auto content = args.get<std::string>("content");
  const auto importance = args.get<float>("importance");
  const auto source = args.get<std::optional<std::string>>("sourceTaskId");
  if (!args.ok()) return fail(args.error());
  return under_store_lock(ctx, [&](const fs::path& repo) -> Answer {
    // Unlike an update, a replacement needs its summary, content and importance in full. Without a
    // sourceTaskId the store is handed "ui-supersede" as the source.
    QV_TRY_ASSIGN(auto done, memory::store::supersede(memory::posted_sink(ctx.app), repo, old_id, importance, summary,
                                                      content, source.value_or("ui-supersede")));
    return entry_json(done);
  });
}

Answer resolve_external_edit(Args& args, Context& ctx) {
  const auto file = args.get<std::string>("file");
  const auto action = args.get<EditActionArg>("action");
  if (!args.ok()) return fail(args.error());
  return under_store_lock(ctx, [&](const fs::path& repo) -> Answer {
    // A failed resolution returns here, before the event below, so the page is told to re-read
    // only after the edit was resolved.
    QV_TRY(memory::external_edit::resolve_pending(repo, file, action.value));
    // Sent while the lock is still held, from this thread: the page re-reads the entries.
    (void)ctx.app->emit("memory:entries-changed", {{"action", "external-edit-resolved"}, {"file", file}});
    return answer_null();
  });
}

Answer get_recent_memory_reads(Args& args, Context& ctx) {
  const auto limit = args.get<std::optional<std::uint64_t>>("limit");
  if (!args.ok()) return fail(args.error());
  // No limit gives 20, 50 stays 50 and 500 is cut to 100; 0 stays 0.
  const std::uint64_t count = std::min(limit.value_or(kRecentReadsDefault), kRecentReadsMax);
  QV_TRY_ASSIGN(const fs::path repo, ctx.state.get_repo_path());
  return json_list(memory::usage::recent_reads(repo, count), memory::usage::record_to_json);
}

Answer get_memory_health(Args&, Context& ctx) {
  QV_TRY_ASSIGN(const fs::path repo, ctx.state.get_repo_path());
  QV_TRY_ASSIGN(const auto health, memory::health::get_memory_health(repo));
  return memory::health::to_json(health);
}

// Lists the edits still pending, which resolve_external_edit then settles one file at a time.
Answer detect_external_edits(Args&, Context& ctx) {
  QV_TRY_ASSIGN(const fs::path repo, ctx.state.get_repo_path());
  return json_list(memory::external_edit::detect_pending(repo), memory::meta::pending_edit_to_json);
}

Answer get_consolidation_failures(Args&, Context& ctx) {
  QV_TRY_ASSIGN(const fs::path repo, ctx.state.get_repo_path());
  // Wrapped in a named Result because json_list deduces its item type from one; a bare vector
  // would not match the parameter, as deduction does not look through conversions.
  return json_list(Result<std::vector<memory::meta::ConsolidationFailure>>(
                       memory::consolidation::get_consolidation_failures(repo)),
                   memory::meta::failure_to_json);
}

Answer dismiss_consolidation_failure(Args& args, Context& ctx) {
  const auto id = args.get<std::string>("id");
  if (!args.ok()) return fail(args.error());
  QV_TRY_ASSIGN(const fs::path repo, ctx.state.get_repo_path());
  return answer_status(memory::consolidation::dismiss_consolidation_failure(repo, id));
}

// Starts a new attempt through the application handle, with no repository looked up and no store
// lock taken here. The string from a successful start is the answer.
Answer retry_consolidation_failure(Args& args, Context& ctx) {
  const auto id = args.get<std::string>("id");
  if (!args.ok()) return fail(args.error());
  QV_TRY_ASSIGN(const std::string started, agents::consolidation::retry_consolidation_failure(ctx.app, id));
  return Json(started);
}

// An absent taskId is handed on as an empty optional, so its meaning is settled in
// agents::consolidation and not here.
Answer run_consolidation(Args& args, Context& ctx) {
  const auto task_id = args.get<std::optional<std::string>>("taskId");
  if (!args.ok()) return fail(args.error());
  QV_TRY_ASSIGN(const std::string started, agents::consolidation::run_consolidation(ctx.app, task_id));
  return Json(started);
}

}  // namespace

// Ties each name the page calls to its function. The rows give no mode, so they run in
// CommandRow's default one.
void register_memory_commands(CommandTable& table) {
  static constexpr CommandRow rows[] = {
      {"list_memory_entries", list_memory_entries},
      {"update_memory_entry", update_memory_entry},
      {"archive_memory_entry", archive_memory_entry},
      {"supersede_memory_entry", supersede_memory_entry},
      {"get_recent_memory_reads", get_recent_memory_reads},
      {"get_memory_health", get_memory_health},
      {"get_consolidation_failures", get_consolidation_failures},
      {"dismiss_consolidation_failure", dismiss_consolidation_failure},
      {"retry_consolidation_failure", retry_consolidation_failure},
      {"run_consolidation", run_consolidation},
      {"detect_external_edits", detect_external_edits},
      {"resolve_external_edit", resolve_external_edit},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
