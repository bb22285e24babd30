#include "project/watcher.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "gitignore/gitignore.hpp"
#include "platform/folder_identity.hpp"
#include "platform/fswatch.hpp"
#include "platform/shell/shell.hpp"
#include "presence/event_payload.hpp"
#include "state/app_state.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "worktree/git.hpp"
#include "worktree/paths.hpp"

namespace quorvel::project {

namespace {

namespace fswatch = platform::fswatch;
using platform::shell::AppHandle;

// Change kinds of a batch; a batch keeps the strongest one seen (ties keep the earlier).
enum class Kind { Other = 0, Modify = 1, Create = 2, Remove = 3 };

const char* kind_text(Kind k) {
  switch (k) {
    case Kind::Remove: return "remove";
    case Kind::Create: return "create";
    case Kind::Modify: return "modify";
    case Kind::Other: return "other";
  }
  return "other";
}

struct PathBatch {
  std::vector<std::string> paths;  // first-seen order, each once
  std::unordered_set<std::string> seen;
  std::optional<Kind> kind;

  bool empty() const { return paths.empty(); }
  void add(std::string text) {
    if (seen.insert(text).second) paths.push_back(std::move(text));
  }
  void merge(Kind k) {
    if (!kind || static_cast<int>(k) > static_cast<int>(*kind)) kind = k;
  }
  std::vector<std::string> take() {
    seen.clear();
    return std::exchange(paths, {});
  }
};

// The unbounded queue between the platform watcher's thread and the batching thread.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<fswatch::Event> queue;
  std::atomic<bool> closed{false};
  std::atomic<std::uint64_t> received{0};
};

struct Worker {
  std::shared_ptr<Channel> channel;
  std::weak_ptr<AppHandle> app;  // weak: the application state owns this watcher
  std::filesystem::path sessions_dir;
  std::filesystem::path state_dir;
  std::filesystem::path repo_root;
  // HEAD and the refs folder, the part of the git folder the page follows: in `.git`, or where
  // a `.git` file points (a linked worktree's, a submodule's, a separate git folder's).
  std::string git_head;
  std::string git_refs;
  std::filesystem::path worktrees_dir;
  std::optional<platform::FolderIdentity> root_folder;  // the folder as it was when the watch began
  bool root_gone = false;
  std::optional<gitignore::Matcher> matcher;
  std::chrono::milliseconds debounce;
  std::chrono::milliseconds root_check;
  PathBatch presence;
  PathBatch state;
  PathBatch repo;

  void run() {
    std::unique_lock lk(channel->mu);
    auto ready = [&] { return channel->closed.load() || !channel->queue.empty(); };
    while (true) {
      bool pending = !state.empty() || !repo.empty() || !presence.empty();
      bool woke = channel->cv.wait_for(lk, pending ? debounce : root_check, ready);
      if (channel->closed) return;  // pending batches are dropped
      if (woke) {
        std::deque<fswatch::Event> events;
        events.swap(channel->queue);
        lk.unlock();
        bool about_root = false;
        for (const auto& e : events) about_root = take(e) || about_root;
        if (about_root) {
          check_root();
          if (!root_gone) records_may_have_changed();
        }
        lk.lock();
        continue;
      }
      lk.unlock();
      if (pending)
        flush();
      else
        check_root();
      lk.lock();
    }
  }

  // Tells the page, once, that the repository's folder is no longer the one watched.
  void check_root() {
    if (root_gone || !root_folder || platform::folder_identity(repo_root) == root_folder) return;
    root_gone = true;
    nlohmann::json payload = nlohmann::json::object();
    payload["path"] = util::lossy_utf8(repo_root.string());
    send(kProjectFolderMissingEvent, payload);
  }

  // An event on the repository's folder itself, which is still the one watched: the platform
  // watcher names the folder when it lost events (its queue ran over in a large pull, say) and
  // cannot tell which. The records and the presence may have changed with the rest; the page reads
  // them again.
  void records_may_have_changed() {
    state.add(util::lossy_utf8(state_dir.native()));
    state.merge(Kind::Other);
    presence.add(util::lossy_utf8(sessions_dir.native()));
  }

  // True when the event is about the repository's folder itself.
  bool take(const fswatch::Event& e) {
    channel->received.fetch_add(1);
    Kind kind = Kind::Other;
    switch (e.kind) {
      case fswatch::EventKind::Access: return false;  // reads change nothing
      case fswatch::EventKind::Remove: kind = Kind::Remove; break;
      case fswatch::EventKind::Create: kind = Kind::Create; break;
      case fswatch::EventKind::Modify: kind = Kind::Modify; break;
      case fswatch::EventKind::Other: kind = Kind::Other; break;
    }
    bool about_root = false;
    for (const auto& path : e.paths) {
      if (path == repo_root.native()) about_root = true;
      if (gitignore::lies_under(path, sessions_dir.native())) {
        presence.add(util::lossy_utf8(path));
      } else if (gitignore::lies_under(path, state_dir.native())) {
        state.add(util::lossy_utf8(path));
        state.merge(kind);
      } else if (auto checkout = checkout_changed(path)) {
        if (!checkout->empty()) {
          repo.add(util::lossy_utf8(*checkout));
          repo.merge(kind);
        }
      } else if (names_a_branch(path)) {
        repo.add(util::lossy_utf8(as_reported(path)));
        repo.merge(kind);
      } else if (gitignore::lies_under(path, repo_root.native()) &&
                 !gitignore::should_ignore_path(path, repo_root, matcher)) {
        repo.add(util::lossy_utf8(path));
        repo.merge(kind);
      }
    }
    return about_root;
  }

  // A task's worktree is a checkout of its own inside the worktrees folder, which the repository
  // ignores: a change there that the checkout does not ignore is a change to the task's files (the
  // page counts the task's change again on it). It is reported as the checkout's folder, once per
  // batch, since creating or syncing a worktree writes every file of the project. The checkout's
  // `.git` link and what the repository's patterns ignore there (build output, say) are left out:
  // the empty path. None when the path lies outside the worktrees folder.
  std::optional<std::string> checkout_changed(const std::string& path) const {
    auto id = gitignore::first_component_below(path, worktrees_dir.native());
    if (!id) return gitignore::lies_under(path, worktrees_dir.native()) ? std::optional<std::string>("") : std::nullopt;
    const std::filesystem::path checkout = worktrees_dir / std::string(*id);
    const std::string rel = std::filesystem::path(path).lexically_relative(checkout).generic_string();
    std::error_code ec;
    bool kept = true;
    if (rel == ".")
      kept = !std::filesystem::is_regular_file(path, ec);  // the checkout's folder, or one gone
    else if (rel == ".git" || rel.starts_with(".git/"))
      kept = false;
    else if (matcher)
      kept = !gitignore::ignores_relative(*matcher, rel, std::filesystem::is_directory(path, ec));
    return kept ? checkout.native() : std::string();
  }

  // The checked-out branch and the branches' heads are the only part of `.git` the page follows.
  bool names_a_branch(const std::string& path) const { return path == git_head || gitignore::lies_under(path, git_refs); }

  // A branch path as the page knows it, below the checkout's own `.git`, wherever git keeps it.
  std::string as_reported(const std::string& path) const {
    const std::filesystem::path dot_git = repo_root / ".git";
    if (path == git_head) return (dot_git / "HEAD").native();
    const std::string rel = std::filesystem::path(path).lexically_relative(git_refs).native();
    return rel.empty() || rel == "." ? (dot_git / "refs").native() : (dot_git / "refs" / rel).native();
  }

  // Sends one event unless the watcher is being dropped; false when nothing can be sent any more.
  bool send(const char* name, const nlohmann::json& payload) {
    if (channel->closed) return false;
    auto handle = app.lock();
    if (!handle) return false;
    (void)handle->emit(name, payload);  // a failed send is not retried
    return true;
  }

  void flush() {
    if (!state.empty()) {
      auto paths = state.take();
      auto affected = extract_affected_task_ids(paths, state_dir);
      nlohmann::json payload = nlohmann::json::object();
      payload["paths"] = std::move(paths);
      payload["kind"] = kind_text(state.kind.value_or(Kind::Other));
      if (affected) payload["affectedTaskIds"] = std::move(*affected);
      state.kind.reset();
      if (!send("fs:quorvel-changed", payload)) return;
    }
    if (!repo.empty()) {
      auto paths = repo.take();
      nlohmann::json payload = nlohmann::json::object();
      payload["paths"] = std::move(paths);
      payload["kind"] = kind_text(repo.kind.value_or(Kind::Other));
      repo.kind.reset();
      if (!send("fs:repo-changed", payload)) return;
    }
    if (!presence.empty()) {
      presence.take();
      auto handle = app.lock();
      if (!handle || channel->closed) return;
      std::string own;
      {
        auto access = handle->state().presence.lock();
        if (!access.poisoned() && *access) own = (*access)->session_id();
      }
      auto event = presence::build_event_payload(sessions_dir, own, util::now());
      send("fs:peer-presence-changed", presence::to_event_payload(event));
    }
  }
};

}  // namespace

struct QuorvelWatcher::Impl {
  std::shared_ptr<Channel> channel;
  std::unique_ptr<fswatch::RecursiveWatcher> platform;
  std::unique_ptr<fswatch::RecursiveWatcher> git_folder;  // a git folder outside the repository
  std::thread thread;

  ~Impl() {
    platform.reset();  // waits for the platform thread: nothing more enters the channel
    git_folder.reset();
    if (channel) {
      {
        std::lock_guard lk(channel->mu);
        channel->closed = true;
      }
      channel->cv.notify_all();
    }
    if (thread.joinable()) {
      // Dropped from its own thread (it held the last reference to the application): it ends on
      // its own once this returns.
      if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
      else
        thread.join();
    }
  }
};

QuorvelWatcher::QuorvelWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
QuorvelWatcher::~QuorvelWatcher() = default;

std::uint64_t QuorvelWatcher::events_received() const { return impl_->channel->received.load(); }

Result<std::unique_ptr<QuorvelWatcher>> QuorvelWatcher::create(std::shared_ptr<AppHandle> app,
                                                               const std::filesystem::path& repo,
                                                               WatcherOptions options) {
  auto worker = std::make_shared<Worker>();
  worker->state_dir = repo / ".quorvel";
  worker->sessions_dir = worker->state_dir / "sessions";
  worker->repo_root = repo;
  // A `.git` file names the checkout's git folder, elsewhere: HEAD is in it, the refs in the
  // folder it shares with the repository's other checkouts.
  std::optional<std::filesystem::path> outside_git;
  std::filesystem::path head_dir = repo / ".git";
  std::filesystem::path refs_dir = repo / ".git/refs";
  if (auto own = worktree::own_git_dir(repo); own && *own != repo / ".git") {
    const std::filesystem::path common = worktree::git_common_dir(repo).value_or(*own);
    head_dir = own->lexically_normal();
    refs_dir = common / "refs";
    if (!gitignore::lies_under(common.native(), repo.native())) outside_git = common;
  }
  worker->git_head = (head_dir / "HEAD").native();
  worker->git_refs = refs_dir.native();
  worker->worktrees_dir = worktree::worktrees_dir(repo);
  worker->root_folder = platform::folder_identity(repo);
  worker->matcher = gitignore::build_gitignore(repo);
  worker->debounce = options.debounce;
  worker->root_check = options.root_check;
  worker->app = app;

  auto impl = std::make_unique<Impl>();
  impl->channel = std::make_shared<Channel>();
  worker->channel = impl->channel;

  fswatch::Options fs_options;
  // Of .git only HEAD and the branches' refs are reported; not watching the rest spares the
  // kernel's watch budget.
  fs_options.skip_dir = [git = (repo / ".git").native(), refs = (repo / ".git/refs").native()](const std::string& dir) {
    return gitignore::lies_under(dir, git) && !gitignore::lies_under(git, dir) && !gitignore::lies_under(dir, refs);
  };
  auto enqueue = [channel = impl->channel](fswatch::Event e) {
    {
      std::lock_guard lk(channel->mu);
      if (channel->closed) return;
      channel->queue.push_back(std::move(e));
    }
    channel->cv.notify_one();
  };
  auto platform = fswatch::RecursiveWatcher::create(enqueue, [](const std::string&) {},  // errors while running are dropped
                                                    std::move(fs_options));
  if (!platform) return fail("Failed to create filesystem watcher: " + platform.error());
  if (auto watched = (*platform)->watch(repo); !watched) return fail("Failed to watch path: " + watched.error());
  impl->platform = std::move(*platform);
  if (outside_git) {
    // Only the way down to HEAD and the refs folder is watched there; what cannot be watched
    // leaves the branch unfollowed, not the project unwatched.
    fswatch::Options git_options;
    git_options.skip_dir = [head = head_dir.native(), refs = refs_dir.native()](const std::string& dir) {
      return !gitignore::lies_under(head, dir) && !gitignore::lies_under(dir, refs);
    };
    auto git_folder = fswatch::RecursiveWatcher::create(enqueue, [](const std::string&) {}, std::move(git_options));
    if (git_folder && (*git_folder)->watch(*outside_git)) impl->git_folder = std::move(*git_folder);
  }

  try {
    impl->thread = std::thread([worker] { worker->run(); });
  } catch (const std::system_error& e) {
    return fail(std::string("Failed to create filesystem watcher: ") + e.what());
  }
  return std::unique_ptr<QuorvelWatcher>(new QuorvelWatcher(std::move(impl)));
}

std::optional<std::vector<std::string>> extract_affected_task_ids(const std::vector<std::string>& paths,
                                                                  const std::filesystem::path& state_dir) {
  if (paths.empty()) return std::nullopt;
  const std::string tasks_dir = (state_dir / "tasks").native();
  std::vector<std::string> ids;
  std::unordered_set<std::string_view> seen;
  for (const auto& p : paths) {
    auto id = gitignore::first_component_below(p, tasks_dir);
    if (!id || id->empty() || !util::is_valid_utf8(*id)) continue;
    if (seen.insert(*id).second) ids.emplace_back(*id);
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

}  // namespace quorvel::project
