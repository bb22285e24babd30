#include "platform/fswatch.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "observability/log.hpp"

namespace quorvel::platform::fswatch {

namespace {

std::string errno_text(int e) {
  char buf[256];
  return ::strerror_r(e, buf, sizeof buf);  // GNU variant: returns the text
}

constexpr std::uint32_t kBaseMask = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_MOVE_SELF | IN_EXCL_UNLINK;
constexpr std::uint32_t kAccessMask = IN_ACCESS | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

bool under(const std::string& path, const std::string& dir) {
  return path.size() >= dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/' || (!dir.empty() && dir.back() == '/'));
}

// How often the directories that could not be watched are looked at again.
constexpr std::chrono::milliseconds kRescanInterval{2000};

// What a look at an entry tells about it; a change in any of it is a change to the entry. A
// directory changes only by being replaced: its own times move with its entries, reported apiece.
struct Stamp {
  ino_t ino = 0;
  mode_t type = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool same_as(const Stamp& o) const {
    if (ino != o.ino || type != o.type) return false;
    if (S_ISDIR(type)) return true;
    return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// Everything below a directory, by absolute path.
using Snapshot = std::map<std::string, Stamp>;

// The kernel's answer when a user's watches, or the memory for them, have run out: the directory
// exists and could be watched on a machine less busy.
bool out_of_watches(int e) { return e == ENOSPC || e == ENOMEM; }

// The answer when a directory exists but cannot be opened now: the process's or the system's
// file descriptors have run out (or memory has), not something about the directory.
bool out_of_descriptors(int e) { return e == EMFILE || e == ENFILE || e == ENOMEM; }

std::string join(const std::string& dir, const char* name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

struct RecursiveWatcher::Impl {
  enum class Links { Follow, DontFollow };
  enum class NewEntries { Quiet, ReportCreated };

  EventHandler on_event;
  ErrorHandler on_error;
  Options options;
  int inotify_fd = -1;
  int wake_fd = -1;
  std::string root;
  int root_wd = -1;
  bool limit_reported = false;
  bool instance_reported = false;
  std::optional<std::pair<std::uint32_t, std::string>> pending_move;  // cookie, directory
  // Watch descriptor to the directory it stands for. Only the delivery thread touches it once
  // that thread runs; before that only `watch`.
  std::unordered_map<int, std::string> dirs;
  // Directories that could not be watched because the watches ran out, with what was below each
  // when last looked at (none when no look could be taken for want of descriptors: the next one
  // only records). They are compared every few seconds, and watched once watches are free. Only
  // `watch` before the thread starts, then only the thread; the same for `unlisted`.
  std::map<std::string, std::optional<Snapshot>> unwatched;
  // Directories watched but not listed, for want of file descriptors: the directories inside them
  // are not watched yet. Listed again every few seconds, as they were meant to be.
  std::map<std::string, NewEntries> unlisted;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  std::uint32_t mask() const { return kBaseMask | (options.report_access ? kAccessMask : 0); }

  void error(const std::string& text) {
    if (on_error) on_error(text);
  }

  void emit(EventKind kind, std::string path) {
    if (kind == EventKind::Access && !options.report_access) return;
    on_event(Event{kind, {std::move(path)}});
  }

  // Opens the kernel side. The errno when it cannot.
  std::expected<void, int> open_instance() {
    inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd >= 0) return {};
    const int e = errno;
    if (!instance_reported && out_of_descriptors(e)) {
      instance_reported = true;
      observability::log::warn("quorvel::fswatch", "No file watch instance available (" + errno_text(e) +
                                                       "); the tree is rescanned every few seconds");
    }
    return std::unexpected(e);
  }

  // Adds one directory. The errno when it cannot be watched.
  std::expected<int, int> add_one(const std::string& dir, Links links) {
    std::uint32_t m =
        mask() | IN_ONLYDIR | (links == Links::Follow ? 0u : static_cast<std::uint32_t>(IN_DONT_FOLLOW));
    // Without an instance (the user's instances, or the descriptors, had run out) no watch can be
    // had: as if none were left.
    if (inotify_fd < 0 && !open_instance()) return std::unexpected(ENOSPC);
    int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), m);
    if (wd < 0) {
      int e = errno;
      if (e == ENOSPC && !limit_reported) {
        limit_reported = true;
        observability::log::warn("quorvel::fswatch",
                                 "File watch limit reached; directories beyond it are rescanned every few seconds");
      }
      return std::unexpected(e);
    }
    dirs[wd] = dir;
    return wd;
  }

  // Watches `top` and every directory below it. With ReportCreated, everything found inside is
  // reported as created: it appeared before the watch could see it.
  void add_tree(const std::string& top, NewEntries new_entries) { add_all({top}, new_entries); }

  // Watches the directories in `stack` and every directory below them.
  void add_all(std::vector<std::string> stack, NewEntries new_entries) {
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      if (options.skip_dir && options.skip_dir(dir)) continue;
      if (auto wd = add_one(dir, Links::DontFollow); !wd) {
        error(dir + ": " + errno_text(wd.error()));
        if (out_of_watches(wd.error())) follow_unwatched(dir, new_entries);
        continue;
      }
      unwatched.erase(dir);
      list(dir, new_entries, stack);
    }
  }

  // Puts the directories in `dir` on `stack`; with ReportCreated, reports every entry as created.
  // A directory that cannot be opened for want of descriptors is listed again later.
  void list(const std::string& dir, NewEntries new_entries, std::vector<std::string>& stack) {
    std::optional<NewEntries> pending;
    if (auto it = unlisted.find(dir); it != unlisted.end()) {
      pending = it->second;
      unlisted.erase(it);
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      if (out_of_descriptors(errno)) {
        error(dir + ": " + errno_text(errno));
        unlisted[dir] = pending == NewEntries::ReportCreated ? NewEntries::ReportCreated : new_entries;
      }
      return;
    }
    while (dirent* ent = ::readdir(d)) {
      if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
      std::string full = join(dir, ent->d_name);
      bool is_dir = ent->d_type == DT_DIR;
      if (ent->d_type == DT_UNKNOWN) {
        struct stat st{};
        is_dir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (new_entries == NewEntries::ReportCreated) emit(EventKind::Create, full);
      if (is_dir) stack.push_back(std::move(full));
    }
    ::closedir(d);
  }

  // Watches the root (through a link, if it is one) and everything below it. The errno when the
  // root itself cannot be watched.
  std::expected<void, int> add_root() {
    auto wd = add_one(root, Links::Follow);
    if (!wd) return std::unexpected(wd.error());
    root_wd = *wd;
    std::vector<std::string> below;
    list(root, NewEntries::Quiet, below);
    add_all(std::move(below), NewEntries::Quiet);
    return {};
  }

  bool has_blind_spots() const { return !unwatched.empty() || !unlisted.empty(); }

  // Everything below `top`, links not followed, skipped directories left out. None when some
  // directory could not be opened for want of descriptors: a partial look would report what it
  // missed as removed.
  std::optional<Snapshot> scan(const std::string& top) const {
    Snapshot out;
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      DIR* d = ::opendir(dir.c_str());
      if (!d) {
        if (out_of_descriptors(errno)) return std::nullopt;
        continue;
      }
      while (dirent* ent = ::readdir(d)) {
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
        std::string full = join(dir, ent->d_name);
        struct stat st{};
        if (::lstat(full.c_str(), &st) != 0) continue;  // gone meanwhile
        out[full] = Stamp{st.st_ino, static_cast<mode_t>(st.st_mode & S_IFMT), st.st_size, st.st_mtim, st.st_ctim};
        if (S_ISDIR(st.st_mode) && !(options.skip_dir && options.skip_dir(full))) stack.push_back(std::move(full));
      }
      ::closedir(d);
    }
    return out;
  }

  // Reports the differences between two looks at the same directory.
  void report_changes(const Snapshot& before, const Snapshot& after) {
    for (const auto& [path, stamp] : after) {
      auto was = before.find(path);
      if (was == before.end())
        emit(EventKind::Create, path);
      else if (!was->second.same_as(stamp))
        emit(EventKind::Modify, path);
    }
    for (const auto& [path, stamp] : before)
      if (!after.contains(path)) emit(EventKind::Remove, path);
  }

  // `dir` could not be watched for want of watches: it is followed by comparing looks at it
  // instead. With ReportCreated, what is already in it is reported as created.
  void follow_unwatched(const std::string& dir, NewEntries new_entries) {
    forget_below(dir);
    std::optional<Snapshot> now = scan(dir);
    if (new_entries == NewEntries::ReportCreated) {
      if (now)
        report_changes({}, *now);
      else
        now.emplace();  // not seen yet: the next look reports all of it as created
    }
    unwatched[dir] = std::move(now);
  }

  // Forgets the blind spots at and below `top`.
  void forget_below(const std::string& top) {
    std::erase_if(unwatched, [&](const auto& entry) { return under(entry.first, top); });
    std::erase_if(unlisted, [&](const auto& entry) { return under(entry.first, top); });
  }

  // Looks again at the directories that could not be watched or listed: reports what changed in
  // the unwatched ones, and watches what can be watched now.
  void rescan() {
    std::vector<std::pair<std::string, NewEntries>> to_list(unlisted.begin(), unlisted.end());
    for (const auto& [dir, new_entries] : to_list) {
      if (!unlisted.contains(dir)) continue;  // gone, or listed meanwhile
      std::vector<std::string> found;
      list(dir, new_entries, found);
      add_all(std::move(found), new_entries);
    }
    std::vector<std::string> tops;
    for (const auto& [dir, snapshot] : unwatched) tops.push_back(dir);
    for (const auto& dir : tops) {
      auto found = unwatched.find(dir);
      if (found == unwatched.end()) continue;  // taken in by an earlier one's new watches
      std::optional<Snapshot> before = std::move(found->second);
      unwatched.erase(found);
      struct stat st{};
      // The root may be a link to the tree.
      if ((dir == root ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st)) != 0 || !S_ISDIR(st.st_mode)) {
        if (before) report_changes(*before, {});  // it went; its parent's watch or look reports it
        continue;
      }
      // Watched first, then looked at: a change in between is reported by the one or the other.
      if (dir == root) {
        if (auto added = add_root(); !added && out_of_watches(added.error())) follow_unwatched(root, NewEntries::Quiet);
      } else {
        add_tree(dir, NewEntries::Quiet);
      }
      auto still = unwatched.find(dir);
      std::optional<Snapshot> after = still != unwatched.end() ? still->second : scan(dir);
      if (!after) {
        // No descriptors for a look now: the last one stays, to be compared with the next.
        if (still != unwatched.end()) still->second = std::move(before);
        else if (before) unwatched[dir] = std::move(before);  // watched now, its inside not yet
        continue;
      }
      if (before) report_changes(*before, *after);
    }
  }

  // A directory left the tree: forget its watches and those below it.
  void drop_tree(const std::string& top) {
    forget_below(top);
    for (auto it = dirs.begin(); it != dirs.end();) {
      if (it->first != root_wd && under(it->second, top)) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A directory was renamed inside the tree: its watches stay, under the new name.
  void rename_tree(const std::string& from, const std::string& to) {
    forget_below(from);  // taken up again under the new name by the arrival's add_tree
    for (auto& [wd, path] : dirs) {
      if (wd != root_wd && under(path, from)) path = to + path.substr(from.size());
    }
  }

  // A directory moved away whose arrival has not been seen (yet): it left the tree.
  void settle_move() {
    if (!pending_move) return;
    drop_tree(pending_move->second);
    pending_move.reset();
  }

  void handle(const inotify_event& ev) {
    // The two halves of a rename arrive back to back, sharing a cookie.
    if (pending_move && !((ev.mask & IN_MOVED_TO) && ev.cookie == pending_move->first)) settle_move();
    if (ev.mask & IN_Q_OVERFLOW) {
      add_tree(root, NewEntries::Quiet);
      emit(EventKind::Other, root);
      return;
    }
    auto found = dirs.find(ev.wd);
    if (found == dirs.end()) return;
    if (ev.mask & IN_IGNORED) {
      dirs.erase(found);
      return;
    }
    bool named = ev.len > 0 && ev.name[0] != '\0';
    // Events about a watched directory itself are also reported by its parent's watch, with the
    // name; only the root has no parent watch.
    if (!named && ev.wd != root_wd) return;
    std::string path = named ? join(found->second, ev.name) : found->second;
    bool is_dir = ev.mask & IN_ISDIR;

    if (ev.mask & IN_CREATE) {
      emit(EventKind::Create, path);
      if (is_dir) add_tree(path, NewEntries::ReportCreated);
    } else if (ev.mask & (IN_DELETE | IN_DELETE_SELF)) {
      emit(EventKind::Remove, path);
    } else if (ev.mask & IN_MOVED_FROM) {
      if (is_dir) pending_move.emplace(ev.cookie, path);
      emit(EventKind::Modify, path);
    } else if (ev.mask & IN_MOVED_TO) {
      if (is_dir) {
        if (pending_move && pending_move->first == ev.cookie) {
          rename_tree(pending_move->second, path);
          pending_move.reset();
        }
        add_tree(path, NewEntries::Quiet);
      }
      emit(EventKind::Modify, path);
    } else if (ev.mask & (IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF)) {
      emit(EventKind::Modify, path);
    } else if (ev.mask & kAccessMask) {
      emit(EventKind::Access, path);
    }
  }

  void drain() {
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      ssize_t got = ::read(inotify_fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) error(errno_text(errno));
        settle_move();
        return;
      }
      if (got == 0) return;
      for (ssize_t off = 0; off < got;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        handle(*ev);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  void run() {
    using Clock = std::chrono::steady_clock;
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    Clock::time_point next_rescan = Clock::now() + kRescanInterval;
    while (true) {
      fds[0].fd = inotify_fd;  // negative, and so left out, until an instance could be had
      int timeout = -1;
      if (has_blind_spots()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(next_rescan - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, kRescanInterval.count()));
      }
      int r = ::poll(fds, 2, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        error(errno_text(errno));
        return;
      }
      if (r > 0) {
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) drain();
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      }
      // Also while events keep coming: a busy tree must not starve the unwatched part of it.
      if (!has_blind_spots() || Clock::now() >= next_rescan) {
        if (has_blind_spots()) rescan();
        next_rescan = Clock::now() + kRescanInterval;
      }
    }
  }
};

RecursiveWatcher::RecursiveWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecursiveWatcher::~RecursiveWatcher() = default;

Result<std::unique_ptr<RecursiveWatcher>> RecursiveWatcher::create(EventHandler on_event, ErrorHandler on_error,
                                                                   Options options) {
  auto impl = std::make_unique<Impl>();
  impl->on_event = std::move(on_event);
  impl->on_error = std::move(on_error);
  impl->options = std::move(options);
  // Without an instance the tree is followed by looking at it, until one can be had.
  if (auto opened = impl->open_instance(); !opened && !out_of_descriptors(opened.error()))
    return fail(errno_text(opened.error()));
  impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wake_fd < 0) return fail(errno_text(errno));
  return std::unique_ptr<RecursiveWatcher>(new RecursiveWatcher(std::move(impl)));
}

Status RecursiveWatcher::watch(const std::filesystem::path& root) {
  Impl& s = *impl_;
  if (s.thread.joinable()) return fail("already watching " + s.root);
  std::string top = root.native();
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  // The root may itself be a symbolic link to the tree; below it links are not followed.
  s.root = top;
  if (auto added = s.add_root(); !added) {
    // With no watch left the whole tree is followed by looking at it, until watches are free.
    struct stat st{};
    if (!out_of_watches(added.error()) || ::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      s.root.clear();
      return fail(errno_text(added.error()));
    }
    s.follow_unwatched(top, Impl::NewEntries::Quiet);
  }
  try {
    s.thread = std::thread([&s] { s.run(); });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return ok();
}

}  // namespace quorvel::platform::fswatch
