// The page's read-only views of the open repository: the file tree and viewer, quick-open search
// and a task's design assets and mockups.

#include <chrono>

#include "commands/registry.hpp"
#include "insight/design_assets.hpp"
#include "insight/file_search.hpp"
#include "insight/files.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"

namespace quorvel::commands {

namespace {

namespace in = ::quorvel::insight;
using namespace std::chrono_literals;

// The path refusals come before the repository is looked up.
template <class Fn>
Answer on_repo_path(Args& args, Context& ctx, Fn&& fn) {
  // Shared front half of the path commands: decode, check the path, find the repository, then call
  // fn. Each step returns its own error, so fn only runs with a path that passed the check and a
  // repository that was found. With no project open, a refused path still answers the path's
  // error.
  auto path = args.get<std::string>("path");
  if (!args.ok()) return std::unexpected(args.error());
  QV_TRY(in::check_relative_path(path));
  QV_TRY_ASSIGN(auto repo, ctx.state.get_repo_path());
  return fn(repo, path);
}

Answer path_exists_command(Args& args, Context& ctx) {
  return on_repo_path(args, ctx, [](const auto& repo, const std::string& path) {
    return answer_json(in::path_exists(repo, path));
  });
}

Answer list_directory_command(Args& args, Context& ctx) {
  return on_repo_path(args, ctx, [](const auto& repo, const std::string& path) {
    return answer_json(in::list_directory(repo, path));
  });
}

Answer read_file_content_command(Args& args, Context& ctx) {
  // The explicit return type is needed because the early error return and the final Json are
  // different types. Capturing by reference is fine, as the lambda runs before on_repo_path
  // returns.
  return on_repo_path(args, ctx, [&](const auto& repo, const std::string& path) -> Answer {
    QV_TRY_ASSIGN(std::string text, in::read_file_content(repo, path));
    // Comes after the read, so a file that could not be read is not counted as opened. The path
    // serves as the key for the five-second window and is not put into the event, which carries
    // the surface and, when there is one, the extension.
    if (state::should_emit_within("file.opened", path, 5s)) {
      nlohmann::json props = {{"surface", "file-explorer"}};
      if (auto ext = in::usage_extension(path)) props["extension"] = *ext;
      state::track_from_state(ctx.state, "file.opened", props);
    }
    return Json(std::move(text));
  });
}

Answer search_files_command(Args& args, Context& ctx) {
  auto query = args.get<std::string>("query");
  if (!args.ok()) return std::unexpected(args.error());
  if (query.empty()) return Json::array();  // also with no project open
  QV_TRY_ASSIGN(auto repo, ctx.state.get_repo_path());
  auto found = in::search_files(repo, query);
  // The window limits only the usage event; the results below are answered either way. The event
  // holds the query's length, not its text, and size() counts bytes, so a two-byte UTF-8 letter
  // such as "é" adds 2.
  if (state::should_emit_within("file.searched", "", 5s))
    state::track_from_state(ctx.state, "file.searched",
                                {{"surface", "quick-open"}, {"query_length", query.size()}, {"result_count", found.size()}});
  // Starting from an array makes a search without matches answer [] rather than null.
  Json out = Json::array();
  for (const auto& m : found) out.push_back(m.to_json());
  return out;
}

Answer list_design_assets_command(Args& args, Context& ctx) {
  auto task_id = args.get<std::string>("taskId");
  if (!args.ok()) return std::unexpected(args.error());
  QV_TRY_ASSIGN(auto repo, ctx.state.get_repo_path());
  QV_TRY_ASSIGN(auto names, in::list_design_assets(repo, task_id));
  return Json(std::move(names));
}

// Common body of the two commands that read one file of a task. The reader passed in is the only
// difference between them; it must accept the repository, task id and file name, and give back the
// text or an error.
template <class Read>
Answer read_task_file_command(Args& args, Context& ctx, Read&& read) {
  auto task_id = args.get<std::string>("taskId");
  auto filename = args.get<std::string>("filename");
  // One check covers both arguments, and it precedes the repository lookup, so a malformed call
  // gets its decoding error even with no project open.
  if (!args.ok()) return std::unexpected(args.error());
  QV_TRY_ASSIGN(auto repo, ctx.state.get_repo_path());
  QV_TRY_ASSIGN(std::string content, read(repo, task_id, filename));
  return Json(std::move(content));
}

Answer read_design_asset_command(Args& args, Context& ctx) {
  return read_task_file_command(args, ctx, in::read_design_asset);
}

Answer read_design_mockup_command(Args& args, Context& ctx) {
  return read_task_file_command(args, ctx, in::read_design_mockup);
}

}  // namespace

void register_file_view_commands(CommandTable& table) {
  // No row names a mode, so these handlers run on the calling thread and dispatch has answered by
  // the time it returns. A handler that may take long needs its row to say Mode::Blocking.
  static constexpr CommandRow rows[] = {
      {"path_exists", path_exists_command},
      {"list_directory", list_directory_command},
      {"read_file_content", read_file_content_command},
      {"search_files", search_files_command},
      {"list_design_assets", list_design_assets_command},
      {"read_design_asset", read_design_asset_command},
      {"read_design_mockup", read_design_mockup_command},
  };
  add_rows(table, rows);
}

}  // namespace quorvel::commands
