#include "tasks/create_task.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <system_error>

#include "config/config.hpp"
#include "identity/identity.hpp"
#include "observability/log.hpp"
#include "platform/process.hpp"
#include "state/app_state.hpp"
#include "state/track.hpp"
#include "tasks/readme.hpp"
#include "tasks/slug.hpp"
#include "tasks/state_json.hpp"
#include "tasks/task_file.hpp"
#include "tasks/task_files.hpp"
#include "tasks/task_helpers.hpp"
#include "tasks/task_ids.hpp"
#include "util/atomic_write.hpp"
#include "util/file_text.hpp"
#include "util/inside_project.hpp"
#include "util/utf8.hpp"
#include "worktree/paths.hpp"
#include "util/project_dirs.hpp"

namespace quorvel::tasks {

namespace fs = std::filesystem;

namespace {

// How many fresh ids are tried when a new one names an existing directory.
constexpr int kIdAttempts = 16;

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string not_a_branch(std::string_view name) {
  return "\"" + std::string(name) + "\" is not a branch in this repo. Pick an existing branch.";
}

std::string image_extension(std::string_view header) {
  if (header.find("image/jpeg") != std::string_view::npos || header.find("image/jpg") != std::string_view::npos)
    return "jpg";
  if (header.find("image/gif") != std::string_view::npos) return "gif";
  if (header.find("image/webp") != std::string_view::npos) return "webp";
  return "png";
}

// Removes the attachments a creation wrote before it failed. The task is not there, so nothing
// may be left that the project's sync would commit as a task of that id.
void remove_attachments(const fs::path& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (auto gone = util::remove_inside(dir / "attachments" / name); !gone)
      observability::log::warn(kTasksLogTarget, "Could not remove an attachment of a task that was not created",
                               {{"path", (dir / "attachments" / name).string()}, {"error", gone.error()}});
  }
}

// Removes what a creation that failed made: the attachments it wrote, then the attachments folder
// and the task's folder once empty. An empty folder left in `.quorvel/tasks` would still count as
// a task (the project's scan, the agents' project status) and be reported unreadable at every
// listing. A folder that keeps its change's note stays: the next open finishes that task.
void remove_failed_creation(const fs::path& dir, const std::vector<std::string>& attachments) {
  std::error_code ec;
  if (fs::symlink_status(dir / kTaskChangeNote, ec).type() != fs::file_type::not_found) return;
  remove_attachments(dir, attachments);
  // Neither goes while anything is left in it.
  fs::remove(dir / "attachments", ec);
  fs::remove(dir, ec);
}

struct Attachment {
  std::string name;
  std::string bytes;
};

// The attachments of the non-empty images, decoded before anything is written, so that their
// names are known to the task's files and a bad image stops the creation before it writes.
Result<std::vector<Attachment>> decode_attachments(const std::vector<std::string>& images) {
  std::vector<Attachment> out;
  std::size_t n = 0;
  for (const std::string& image : images) {
    if (image.empty()) continue;
    ++n;
    std::string_view header;
    std::string_view data = image;
    std::string extension = "png";
    if (auto comma = data.find(','); comma != std::string_view::npos) {
      header = data.substr(0, comma);
      data.remove_prefix(comma + 1);
      extension = image_extension(header);
    }
    char number[32];
    std::snprintf(number, sizeof number, "%03zu", n);
    auto bytes = decode_base64_strict(data);
    if (!bytes) return fail("Failed to decode image " + std::to_string(n) + ": " + bytes.error());
    // Only fixed parts make up the name, so nothing from the page chooses where the file goes.
    out.push_back({std::string("img-") + number + "." + extension, std::move(*bytes)});
  }
  return out;
}

// Writes the attachments; `written` gets the name of each one written, which a failure removes again.
Status write_attachments(const fs::path& dir, const std::vector<Attachment>& attachments,
                         std::vector<std::string>& written) {
  if (attachments.empty()) return ok();
  std::error_code ec;
  fs::create_directory(dir / "attachments", ec);
  if (ec) return fail("Failed to create attachments directory: " + util::os_error(ec));
  for (const Attachment& a : attachments) {
    if (Status saved = util::atomic_write_text(dir / "attachments" / a.name, a.bytes); !saved)
      return fail("Failed to write attachment " + a.name + ": " + saved.error());
    written.push_back(a.name);
  }
  return ok();
}

std::string join(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  return out;
}

// The override check against the open repository: the branch list, then git's own rule for
// branch names, so a stored override can be handed to git later.
Result<std::optional<std::string>> check_override(const std::optional<std::string>& override_name, state::AppState& state) {
  auto repo = state.get_repo_path();
  const std::vector<std::string> branches = repo ? list_branches(*repo) : std::vector<std::string>{};
  auto checked = validate_base_branch_override(override_name, branches);
  if (!checked || !*checked) return checked;
  if (repo && !worktree::is_safe_branch_name(*repo, **checked)) return fail(not_a_branch(**checked));
  return checked;
}

}  // namespace

Result<std::pair<std::string, fs::path>> make_task_directory(const fs::path& tasks_dir,
                                                             const std::function<std::string()>& next_id) {
  if (Status made = util::create_dirs_below(tasks_dir.parent_path(), tasks_dir); !made)
    return fail("Failed to create task directory: " + made.error());
  std::error_code ec;
  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    std::string id = next_id();
    fs::path dir = tasks_dir / id;
    // A linked `.quorvel/tasks` must not make task creation write outside the project.
    if (Status inside = util::check_quorvel_write(dir / "task.md"); !inside)
      return fail("Failed to create task directory: " + inside.error());
    if (fs::create_directory(dir, ec)) return std::pair{std::move(id), std::move(dir)};
    if (ec && ec != std::errc::file_exists) return fail("Failed to create task directory: " + util::os_error(ec));
    ec.clear();  // taken (a directory or anything else of that name): try another id
  }
  return fail("Failed to create task directory: " + util::os_error(EEXIST));
}

Result<std::string> decode_base64_strict(std::string_view text) {
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // Padding only as the last one or two characters of the whole text.
      const std::size_t tail = text.size() - i;
      if (tail > 2 || (tail == 2 && text[i + 1] != '=')) return fail("Invalid padding");
      padding = tail;
      break;
    }
    if (base64_value(c) < 0)
      return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
  }
  if (text.size() % 4 == 1) return fail("Invalid input length.");
  if (text.size() % 4 != 0) return fail("Invalid padding");
  if (padding > 0) {
    // The bits below the last symbol must be zero, so each text has one decoding.
    const std::size_t last = text.size() - padding - 1;
    const int v = base64_value(static_cast<unsigned char>(text[last]));
    const int mask = padding == 2 ? 0x0f : 0x03;
    if (v & mask)
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                  std::to_string(last) + ".");
  }
  std::string out(text.size() / 4 * 3, '\0');
  if (!text.empty()) {
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return fail("Invalid input length.");
    out.resize(static_cast<std::size_t>(n) - padding);
  }
  return out;
}

Result<std::optional<std::string>> validate_base_branch_override(const std::optional<std::string>& override_name,
                                                                 const std::vector<std::string>& branches) {
  if (!override_name) return std::optional<std::string>{};
  const std::string name = util::trim_copy(*override_name);
  if (name.empty()) return std::optional<std::string>{};
  // A name that git could take for an option or that cannot be a ref is never stored.
  bool bad = name.front() == '-';
  for (std::size_t i = 0; i < name.size() && !bad;) {
    char32_t cp = 0;
    const std::size_t len = util::decode_utf8(name, i, cp);
    if (len == 0) break;
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0) || util::trim(name.substr(i, len)).empty()) bad = true;
    i += len;
  }
  if (bad) return fail(not_a_branch(name));
  if (branches.empty() || std::find(branches.begin(), branches.end(), name) != branches.end())
    return std::optional<std::string>{name};
  return fail(not_a_branch(name));
}

std::vector<std::string> list_branches(const fs::path& repo) {
  std::vector<std::string> names;
  auto listed = platform::run_git(repo, {"for-each-ref", "--format=%(refname:short)", "refs/heads", "refs/remotes/origin"});
  if (!listed || !listed->success()) return names;
  std::string_view out = listed->out;
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    std::string_view line = util::trim(out.substr(0, nl));
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    if (line.starts_with("origin/")) line.remove_prefix(7);
    if (line.empty() || line == "HEAD") continue;
    names.emplace_back(line);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string branch_strategy_for(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return "worktree";
  return config::effective_default_branch_strategy(*repo / ".quorvel");
}

std::optional<std::string> creator_for(state::AppState& state) {
  auto repo = state.get_repo_path();
  if (!repo) return std::nullopt;
  auto found = identity::resolve_github_identity_core(*repo);
  if (!found) return std::nullopt;
  return found->handle;
}

Result<std::pair<std::string, fs::path>> create_task_core(const CreateTaskCoreInput& in) {
  QV_TRY_ASSIGN(auto made, make_task_directory(in.tasks_dir, [slug = slugify(in.title)] { return generate_task_id_v2(slug); }));
  const auto& [id, dir] = made;
  if (in.before_files) {
    if (Status noted = in.before_files(id); !noted) {
      std::error_code ec;
      fs::remove(dir, ec);  // still empty: nothing of the task was written
      return fail(noted.error());
    }
  }

  std::vector<Attachment> attachments;
  if (in.images) {
    auto decoded = decode_attachments(*in.images);
    if (!decoded) {
      std::error_code ec;
      fs::remove(dir, ec);  // still empty
      return fail(decoded.error());
    }
    attachments = std::move(*decoded);
  }
  std::vector<std::string> image_lines;
  for (std::size_t i = 0; i < attachments.size(); ++i)
    image_lines.push_back("![image-" + std::to_string(i + 1) + "](attachments/" + attachments[i].name + ")");

  std::optional<std::string> body;
  if (!image_lines.empty()) {
    body = in.initial_context ? *in.initial_context + "\n\n" + join(image_lines, "\n") : join(image_lines, "\n");
  } else {
    body = in.initial_context;
  }

  TaskTemplateFields fields{id,        in.title,     in.task_type,        in.priority,        in.source,
                            in.source_system, in.source_id, in.source_url, body, in.branch_strategy,
                            in.follows_from,  in.creator};
  StateJson record = task_template_state(id, now_timestamp());
  record.follows_from = in.follows_from;
  if (in.base_branch_override) {
    std::string trimmed = util::trim_copy(*in.base_branch_override);
    if (!trimmed.empty()) record.worktree_base_branch_override = std::move(trimmed);
  }
  // Both files as one change: a creation killed part-way is finished at the next open with the
  // record the builder chose (its base branch, the task it follows), not a blank one. The images
  // are written once the change's note is there, so a kill among them still leaves a task to
  // finish, never a folder of images alone that the project's sync would commit as a task.
  std::vector<std::string> written_attachments;
  if (Status written = write_task_files(dir, task_template_md_full(fields), record,
                                        [&] { return write_attachments(dir, attachments, written_attachments); });
      !written) {
    // A note left behind means the next open finishes this task, and its brief shows the images.
    remove_failed_creation(dir, written_attachments);
    return fail(written.error());
  }

  regenerate_readme(in.tasks_dir.parent_path());
  return made;
}

namespace {

// Writes the state.json a new task starts with; false, writing nothing, when the task has one.
Result<bool> write_missing_state(const fs::path& task_dir) {
  std::error_code ec;
  if (fs::exists(task_dir / "state.json", ec) || ec) return false;
  QV_TRY(write_state_json(task_dir, task_template_state(task_dir.filename().string(), now_timestamp())));
  return true;
}

// A folder that a creation stopped between its task.md and its state.json can have left.
bool looks_half_created(const fs::directory_entry& entry, std::chrono::system_clock::time_point now,
                        std::chrono::seconds min_age) {
  std::error_code ec;
  if (!fs::is_directory(entry.symlink_status(ec)) || ec) return false;
  if (!validate_task_id(entry.path().filename().string())) return false;
  // Asked first, as almost every task has it: one look per task when nothing was interrupted.
  if (fs::symlink_status(entry.path() / "state.json", ec).type() != fs::file_type::not_found) return false;
  const fs::path task_md = entry.path() / "task.md";
  if (!fs::is_regular_file(fs::symlink_status(task_md, ec)) || ec) return false;
  const auto written = fs::last_write_time(task_md, ec);
  if (ec) return false;
  return now - std::chrono::file_clock::to_sys(written) > min_age;
}

}  // namespace

Status finish_interrupted_task_creation(const fs::path& task_dir) {
  // A creation that wrote its note is finished from it, with the record the builder chose.
  QV_TRY_ASSIGN(const bool noted, finish_interrupted_task_change(task_dir));
  QV_TRY_ASSIGN(const bool wrote, write_missing_state(task_dir));
  if (noted || wrote) regenerate_readme(task_dir.parent_path().parent_path());
  return ok();
}

std::vector<std::string> finish_interrupted_task_creations(const fs::path& repo, std::chrono::system_clock::time_point now,
                                                           std::chrono::seconds min_age) {
  std::vector<std::string> finished;
  const fs::path tasks_dir = repo / ".quorvel" / "tasks";
  std::error_code ec;
  if (!fs::is_directory(tasks_dir, ec) || !util::check_quorvel_folder(tasks_dir)) return finished;
  std::vector<std::string> candidates;
  for (fs::directory_iterator it(tasks_dir, ec), end; !ec && it != end; it.increment(ec))
    if (looks_half_created(*it, now, min_age)) candidates.push_back(it->path().filename().string());
  if (candidates.empty()) return finished;

  // A task.md git tracks came from a commit, not from a creation stopped here.
  std::vector<std::string> args = {"ls-files", "-z", "--"};
  for (const std::string& id : candidates) args.push_back(".quorvel/tasks/" + id + "/task.md");
  auto listed = platform::run_git(repo, std::move(args));
  if (!listed || !listed->success()) {
    const std::string error = !listed ? listed.error()
                              : listed->err.empty() ? "exit code " + std::to_string(listed->exit_code)
                                                    : util::trim_copy(util::lossy_utf8(listed->err));
    observability::log::warn(kTasksLogTarget,
                             "Tasks without state.json left as they are: git could not say which are committed",
                             {{"error", error}});
    return finished;
  }
  std::set<std::string, std::less<>> tracked;
  for (std::string_view out = listed->out; !out.empty();) {
    const std::size_t end = std::min(out.find('\0'), out.size());
    if (end > 0) tracked.emplace(out.substr(0, end));
    out.remove_prefix(std::min(end + 1, out.size()));
  }
  for (const std::string& id : candidates) {
    if (tracked.contains(".quorvel/tasks/" + id + "/task.md")) continue;
    auto wrote = write_missing_state(tasks_dir / id);
    if (!wrote) {
      observability::log::warn(kTasksLogTarget, "Could not finish a task whose creation was interrupted",
                               {{"task_id", id}, {"error", wrote.error()}});
      continue;
    }
    if (*wrote) finished.push_back(id);
  }
  if (!finished.empty()) regenerate_readme(repo / ".quorvel");
  return finished;
}

Result<TaskFull> create_task(const CreateTaskArgs& args, state::AppState& state,
                             std::function<Status(const std::string& id)> before_files) {
  QV_TRY_ASSIGN(fs::path tasks, state.get_tasks_path());
  const std::string task_type = args.task_type.value_or("task");

  QV_TRY(check_override(args.base_branch_override, state));

  CreateTaskCoreInput in;
  in.tasks_dir = tasks;
  in.branch_strategy = branch_strategy_for(state);
  in.title = args.title;
  in.task_type = task_type;
  in.priority = args.priority.value_or("normal");
  in.source = args.source.value_or("manual");
  in.source_system = args.source_system;
  in.source_id = args.source_id;
  in.source_url = args.source_url;
  in.initial_context = args.initial_context;
  in.images = args.images;
  in.creator = creator_for(state);
  in.base_branch_override = args.base_branch_override;
  in.before_files = std::move(before_files);
  QV_TRY_ASSIGN(const auto made, create_task_core(in));
  const auto& [id, dir] = made;

  enqueue_task_artifact_commit(id, "create", state);
  state::track_from_state(state, "task.created", {{"task_id", id}, {"task_type", task_type}});
  state::record_task_attempt_from_state(state);
  return read_task_from_dir(dir);
}

Result<TaskFull> import_external(const ImportExternalArgs& args, state::AppState& state) {
  const std::string title =
      args.external_title.value_or("Importing " + args.source_id + " \xE2\x80\x94 scoping in progress");
  const std::string task_type = args.task_type.value_or("task");

  QV_TRY_ASSIGN(std::optional<std::string> override_name, check_override(args.base_branch_override, state));

  std::string body = "**Imported Issue**\n- **Source system:** " + args.source_system +
                     "\n- **Source ID:** " + args.source_id;
  if (args.source_url) body += "\n- **Source URL:** " + *args.source_url;

  QV_TRY_ASSIGN(fs::path tasks, state.get_tasks_path());
  const std::string slug = slugify(args.external_title.value_or(args.source_id + " " + args.source_system));
  QV_TRY_ASSIGN(const auto made, make_task_directory(tasks, [&slug] { return generate_task_id_v2(slug); }));
  const auto& [id, dir] = made;

  TaskTemplateFields fields{id,          title,          task_type, "normal",           "imported",
                            args.source_system, args.source_id, args.source_url, body, branch_strategy_for(state),
                            std::nullopt,       creator_for(state)};
  StateJson record = task_template_state(id, now_timestamp());
  record.worktree_base_branch_override = override_name;
  if (Status written = write_task_files(dir, task_template_md_full(fields), record); !written) {
    remove_failed_creation(dir, {});
    return fail(written.error());
  }

  enqueue_task_artifact_commit(id, "import external", state);
  return read_task_from_dir(dir);
}

}  // namespace quorvel::tasks
