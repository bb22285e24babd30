#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "observability/log.hpp"
#include "platform/login_path.hpp"
#include "platform/process_detail.hpp"

extern char** environ;

namespace quorvel::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a timed-out process group gets between SIGTERM and SIGKILL.
constexpr milliseconds kTimeoutGrace{2000};
// How long we keep reading after SIGKILL; a process outside the group may still hold the pipes.
constexpr milliseconds kFinalDrain{1000};
// How long we wait after SIGKILL for the group's members to be torn down. A killed process has
// already closed its files (so the pipes report end of file) while the kernel still shows it
// running; on a busy machine that lasts a while, and the caller is promised a group that is gone.
constexpr milliseconds kKillSettle{10000};
constexpr milliseconds kGroupPollInterval{10};
// How long output is still read once the child has exited. What it wrote is in the pipes by then;
// a process it left running that still holds them (a job a git hook sent to the background) is
// not waited for, as whoever ran the child by hand would not wait for it either.
constexpr milliseconds kDrainAfterExit{2000};
// How often the child is looked at while its output is read, where its exit cannot be polled.
constexpr milliseconds kExitPollInterval{100};

std::string errno_text(int e) {
  char buf[256];
  return ::strerror_r(e, buf, sizeof buf);  // the GNU variant: returns the text
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Keeps a descriptor clear of 0, 1 and 2: when our own standard streams are closed, a pipe could
// land there and be overwritten by the child's redirections before it is used.
Result<Fd> above_stdio(int fd) {
  Fd owned(fd);
  if (fd > 2) return owned;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(errno_text(errno));
  return Fd(moved);
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
  auto r = above_stdio(fds[0]);
  auto w = above_stdio(fds[1]);
  if (!r) return fail(r.error());
  if (!w) return fail(w.error());
  return Pipe{std::move(*r), std::move(*w)};
}

// Git's variables that tie it to one repository (git's own list of them, less the configuration
// values, which are the builder's settings). The program may be started from a hook or a shell of
// another repository, which hands them on: every git the program or its children (the agent, a
// terminal) run would then read and write that repository, or a relative index path that means
// nothing in a worktree, instead of the one in its working directory. A caller that sets one
// itself (an index of its own) still does.
constexpr std::string_view kRepositoryGitVariables[] = {
    "GIT_DIR",          "GIT_WORK_TREE",        "GIT_INDEX_FILE",
    "GIT_COMMON_DIR",   "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",       "GIT_GRAFT_FILE",       "GIT_SHALLOW_FILE",
    "GIT_PREFIX",       "GIT_IMPLICIT_WORK_TREE", "GIT_INTERNAL_SUPER_PREFIX",
};

// The child's environment: ours, without the removed names, the replaced ones and git's
// repository variables, then the added values. When a name is both set and unset, the set value
// wins.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  auto dropped = [&](std::string_view name) {
    if (std::find(spec.env_unset.begin(), spec.env_unset.end(), name) != spec.env_unset.end()) return true;
    if (std::ranges::find(kRepositoryGitVariables, name) != std::end(kRepositoryGitVariables)) return true;
    return std::any_of(spec.env_set.begin(), spec.env_set.end(), [&](const auto& kv) { return kv.first == name; });
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (!dropped(name_of(entry))) env.emplace_back(entry);
  }
  for (size_t i = 0; i < spec.env_set.size(); ++i) {
    const auto& [name, value] = spec.env_set[i];
    // A name given twice: the last value counts.
    bool later = std::any_of(spec.env_set.begin() + static_cast<std::ptrdiff_t>(i) + 1, spec.env_set.end(),
                             [&](const auto& kv) { return kv.first == name; });
    if (!later) env.push_back(name + "=" + value);
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Finds the program on the PATH the child will see, as execvp does: a name with "/" is used as
// given; an entry that exists but cannot be run is skipped and reported only when nothing else fits.
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return fail(errno_text(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  std::string path = "/bin:/usr/bin";
  for (const auto& entry : env) {
    if (entry.starts_with("PATH=")) {
      path = entry.substr(5);
      break;
    }
  }
  int error = ENOENT;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    start = end + 1;
  }
  return fail(errno_text(error));
}

struct StdioPlan {
  std::optional<int> stdin_fd;   // dup'ed onto 0; none: /dev/null when `null_stdin`, else inherited
  bool null_stdin = false;
  std::optional<int> stdout_fd;  // dup'ed onto 1; none: inherited
  std::optional<int> stderr_fd;  // dup'ed onto 2; none: inherited
  // A terminal's subordinate side: the child starts a new session, and opening the terminal as
  // its standard streams makes it the session's controlling terminal. Overrides the three above.
  std::optional<std::string> terminal_path;
};

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The C strings handed to the child end at their first NUL byte: a text that holds one (a brief
// or a backlog item someone committed with one, put into the agent's prompt) would reach the
// program cut short, or run it in another folder, with nothing to tell. It is refused instead.
Status refuse_nul_bytes(const ProcessSpec& spec) {
  if (holds_nul(spec.program)) return fail("the program name holds a NUL byte");
  for (std::size_t i = 0; i < spec.args.size(); ++i)
    if (holds_nul(spec.args[i])) return fail("argument " + std::to_string(i + 1) + " holds a NUL byte");
  for (const auto& [name, value] : spec.env_set)
    if (holds_nul(name) || holds_nul(value))
      return fail("the environment variable " + name.substr(0, name.find('\0')) + " holds a NUL byte");
  if (spec.cwd && holds_nul(spec.cwd->native())) return fail("the working directory holds a NUL byte");
  return ok();
}

// Starts the child with posix_spawn: the C library reports a failed exec (or chdir) back to us as
// an error number, so a program that cannot start never looks like an exit status.
Result<pid_t> spawn_child(const ProcessSpec& spec, const StdioPlan& stdio) {
  QV_TRY(refuse_nul_bytes(spec));
  // The builder's PATH may still be on its way from the login shell.
  login_path::wait();
  auto env = child_environment(spec);
  auto path = resolve_program(spec.program, env);
  if (!path) return fail(path.error());

  std::vector<std::string> argv_strings;
  argv_strings.reserve(spec.args.size() + 1);
  argv_strings.push_back(spec.program);
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(env);
  std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return fail(errno_text(rc));
  if (int rc = ::posix_spawnattr_init(&attr); rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return fail(errno_text(rc));
  }

  int rc = 0;
  auto step = [&](int r) {
    if (rc == 0) rc = r;
  };
  if (stdio.terminal_path) {
    step(::posix_spawn_file_actions_addopen(&actions, 0, stdio.terminal_path->c_str(), O_RDWR, 0));
    step(::posix_spawn_file_actions_adddup2(&actions, 0, 1));
    step(::posix_spawn_file_actions_adddup2(&actions, 0, 2));
  } else if (stdio.stdin_fd)
    step(::posix_spawn_file_actions_adddup2(&actions, *stdio.stdin_fd, 0));
  else if (stdio.null_stdin)
    step(::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
  if (stdio.stdout_fd) step(::posix_spawn_file_actions_adddup2(&actions, *stdio.stdout_fd, 1));
  if (stdio.stderr_fd) step(::posix_spawn_file_actions_adddup2(&actions, *stdio.stderr_fd, 2));
  if (!cwd.empty()) step(::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str()));
  // Our descriptors are close-on-exec; this also covers ones opened by libraries without it.
  step(::posix_spawn_file_actions_addclosefrom_np(&actions, 3));

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (stdio.terminal_path) {
    // The session leader also leads its own process group (its pid is the group id).
    flags |= POSIX_SPAWN_SETSID;
  } else if (spec.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    step(::posix_spawnattr_setpgroup(&attr, 0));
  }
  if (spec.new_session) {
    // A session leader leads its own group already; asking for both makes the spawn fail.
    flags = static_cast<short>((flags & ~POSIX_SPAWN_SETPGROUP) | POSIX_SPAWN_SETSID);
  }
  sigset_t empty_mask, default_signals;
  sigemptyset(&empty_mask);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);  // we may ignore it; children expect the default
  step(::posix_spawnattr_setsigmask(&attr, &empty_mask));
  step(::posix_spawnattr_setsigdefault(&attr, &default_signals));
  step(::posix_spawnattr_setflags(&attr, flags));

  pid_t pid = -1;
  if (rc == 0) {
    rc = ::posix_spawn(&pid, path->c_str(), &actions, &attr, argv.data(), envp.data());
  }
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(errno_text(rc));
  return pid;
}

// Blocks SIGPIPE on this thread while we write to a child's standard input, so a child that exits
// without reading yields EPIPE instead of ending our process; a SIGPIPE we caused is consumed.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeBlock() {
    if (caused_ && !was_pending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      while (::sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void note_epipe() { caused_ = true; }

 private:
  sigset_t old_;
  bool was_pending_ = false;
  bool caused_ = false;
};

bool child_exited(pid_t pid);

// How a run of the pump ended.
enum class PumpEnd {
  Closed,       // both outputs reached end of file
  Deadline,     // the deadline passed first
  ChildExited,  // the watched child exited and something it left running still holds the outputs
};

// Feeds standard input and drains standard output and error in one poll loop, so neither side can
// block the other however much is written.
class Pump {
 public:
  Pump(Fd in, const std::string* input, Fd out, Fd err, SigpipeBlock& sigpipe)
      : in_(std::move(in)), input_(input), out_(std::move(out)), err_(std::move(err)), sigpipe_(sigpipe) {
    if (in_) {
      int fl = ::fcntl(in_.get(), F_GETFL);
      ::fcntl(in_.get(), F_SETFL, fl | O_NONBLOCK);
      if (input_->empty()) in_.reset();
    }
  }

  bool outputs_closed() const { return !out_ && !err_; }
  void close_input() { in_.reset(); }

  // From now on a run also ends kDrainAfterExit after `pid` has exited, or at once when it already
  // has and that time has passed.
  void watch_exit(pid_t pid) {
    watched_ = pid;
    // Through syscall(): this C library's header declares pidfd_open without C linkage.
    exit_fd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  }
  void stop_watching() {
    watched_.reset();
    exit_fd_.reset();
  }

  // Runs until both outputs reach end of file, the deadline passes, or the watched child has been
  // gone for kDrainAfterExit.
  PumpEnd run_until(std::optional<Clock::time_point> deadline) {
    char buf[65536];
    while (!outputs_closed()) {
      auto now = Clock::now();
      if (watched_ && !exited_at_ && !exit_fd_ && child_exited(*watched_)) exited_at_ = now;
      if (watched_ && exited_at_ && now >= *exited_at_ + kDrainAfterExit) return PumpEnd::ChildExited;
      if (deadline && now >= *deadline) return PumpEnd::Deadline;
      std::optional<Clock::time_point> until = deadline;
      if (watched_ && exited_at_) until = std::min(until.value_or(Clock::time_point::max()), *exited_at_ + kDrainAfterExit);
      else if (watched_ && !exit_fd_) until = std::min(until.value_or(Clock::time_point::max()), now + kExitPollInterval);
      int timeout = -1;
      if (until) {
        auto left = std::chrono::ceil<milliseconds>(*until - now).count();
        timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
      }
      pollfd fds[4];
      nfds_t n = 0;
      int in_idx = -1, out_idx = -1, err_idx = -1, exit_idx = -1;
      if (watched_ && !exited_at_ && exit_fd_) {
        exit_idx = static_cast<int>(n);
        fds[n++] = {exit_fd_.get(), POLLIN, 0};
      }
      if (in_) {
        in_idx = static_cast<int>(n);
        fds[n++] = {in_.get(), POLLOUT, 0};
      }
      if (out_) {
        out_idx = static_cast<int>(n);
        fds[n++] = {out_.get(), POLLIN, 0};
      }
      if (err_) {
        err_idx = static_cast<int>(n);
        fds[n++] = {err_.get(), POLLIN, 0};
      }
      int ready = ::poll(fds, n, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return PumpEnd::Deadline;  // cannot happen with valid descriptors; treat like a deadline
      }
      if (exit_idx >= 0 && fds[exit_idx].revents) exited_at_ = Clock::now();
      if (in_idx >= 0 && fds[in_idx].revents) write_some();
      if (out_idx >= 0 && fds[out_idx].revents) read_some(out_, out_text, buf, sizeof buf);
      if (err_idx >= 0 && fds[err_idx].revents) read_some(err_, err_text, buf, sizeof buf);
    }
    return PumpEnd::Closed;
  }

  std::string out_text;
  std::string err_text;

 private:
  // Also on POLLERR: the write then fails with EPIPE, which is the one signal we rely on.
  void write_some() {
    while (in_ && written_ < input_->size()) {
      size_t chunk = std::min<size_t>(input_->size() - written_, 65536);
      ssize_t w = ::write(in_.get(), input_->data() + written_, chunk);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        if (errno == EPIPE) sigpipe_.note_epipe();
        in_.reset();  // the child closed its input; the rest is discarded
        return;
      }
      written_ += static_cast<size_t>(w);
    }
    in_.reset();  // all written: the child sees end of file
  }

  static void read_some(Fd& fd, std::string& into, char* buf, size_t size) {
    for (;;) {
      ssize_t r = ::read(fd.get(), buf, size);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        fd.reset();
        return;
      }
      if (r == 0) {
        fd.reset();
        return;
      }
      into.append(buf, static_cast<size_t>(r));
      return;  // back to poll, so one busy stream cannot starve the other
    }
  }

  Fd in_;
  const std::string* input_;
  size_t written_ = 0;
  Fd out_;
  Fd err_;
  SigpipeBlock& sigpipe_;
  std::optional<pid_t> watched_;
  Fd exit_fd_;
  std::optional<Clock::time_point> exited_at_;
};

// True when the child has ended (it stays a zombie until reaped, so its pid and group stay ours).
bool child_exited(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno == EINTR) continue;
    return true;  // ECHILD: nothing left to wait for
  }
}

// Waits (without reaping) until the child ends or the deadline passes.
bool wait_child_until(pid_t pid, Clock::time_point deadline) {
  // Through syscall(): this C library's header declares pidfd_open without C linkage.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    if (child_exited(pid)) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::ceil<milliseconds>(deadline - now);
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    } else {
      std::this_thread::sleep_for(std::min(left, kGroupPollInterval));
    }
  }
}

// Whether any process of the group is still running. A zombie still counts for kill(), so a
// successful probe is checked against /proc for a member that is not a zombie.
bool group_has_live_member(pid_t pgid) {
  if (::kill(-pgid, 0) != 0) return errno == EPERM;
  DIR* dir = ::opendir("/proc");
  if (!dir) return true;
  bool live = false;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses, so parse after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') {
      live = true;
      break;
    }
  }
  ::closedir(dir);
  return live;
}

bool may_signal_group(pid_t pgid) { return pgid > 1 && pgid != ::getpgrp(); }

void signal_child(pid_t pid, bool own_group, int sig) {
  if (own_group)
    ::killpg(pid, sig);
  else
    ::kill(pid, sig);
}

// What a timed-out run waits for before it goes on.
enum class Settled { GroupGone, GroupGoneAndOutputsClosed };

// Reaps the child, retrying on EINTR.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

// The children with a time limit that run_process is waiting for, so the program's exit can end
// them. A child is listed from its start until just before it is reaped: while listed its pid (and
// group id) cannot be reused, so signalling a listed child never reaches a stranger.
struct RunningChild {
  pid_t pid;
  bool own_group;
};
std::mutex running_mutex;
// Never destroyed: a detached thread (a base branch's publication, an agent's monitor) can still
// be waiting for a git with a time limit, and unlist it, while the program's statics are torn down
// at exit.
std::vector<RunningChild>& running_children = *new std::vector<RunningChild>;

void list_running(pid_t pid, bool own_group) {
  std::lock_guard lock(running_mutex);
  running_children.push_back({pid, own_group});
}

void unlist_running(pid_t pid) {
  std::lock_guard lock(running_mutex);
  std::erase_if(running_children, [pid](const RunningChild& c) { return c.pid == pid; });
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  std::optional<Pipe> in;
  if (spec.stdin_data) {
    QV_TRY_ASSIGN(in, make_pipe());
  }
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  StdioPlan stdio;
  if (in)
    stdio.stdin_fd = in->read.get();
  else
    stdio.null_stdin = true;
  stdio.stdout_fd = out->write.get();
  stdio.stderr_fd = err->write.get();

  auto deadline = spec.timeout ? std::optional(Clock::now() + *spec.timeout) : std::nullopt;
  QV_TRY_ASSIGN(pid_t pid, spawn_child(spec, stdio));
  bool own_group = (spec.new_process_group || spec.new_session) && may_signal_group(pid);
  if (spec.timeout) list_running(pid, own_group);

  // Only the child may hold these ends now, so end of file means it (and its heirs) let go.
  if (in) in->read.reset();
  out->write.reset();
  err->write.reset();

  ProcessOutput result;
  {
    SigpipeBlock sigpipe;
    Pump pump(in ? std::move(in->write) : Fd(), spec.stdin_data ? &*spec.stdin_data : nullptr, std::move(out->read),
              std::move(err->read), sigpipe);

    pump.watch_exit(pid);
    bool finished = pump.run_until(deadline) != PumpEnd::Deadline && (!deadline || wait_child_until(pid, *deadline));
    if (!finished) {
      result.timed_out = true;
      pump.stop_watching();
      pump.close_input();
      // The child is not reaped before we return, so its group id cannot be reused meanwhile.
      auto gone = [&] { return child_exited(pid) && (!own_group || !group_has_live_member(pid)); };
      // Reads on until everything is gone and the outputs are closed, or `until` passes.
      auto settle = [&](Clock::time_point until, Settled what) {
        for (;;) {
          if (gone() && (what == Settled::GroupGone || pump.outputs_closed())) return;
          auto now = Clock::now();
          if (now >= until) return;
          auto step_end = std::min(until, now + kGroupPollInterval);
          if (pump.outputs_closed())
            std::this_thread::sleep_until(step_end);
          else
            pump.run_until(step_end);
        }
      };
      signal_child(pid, own_group, SIGTERM);
      settle(Clock::now() + kTimeoutGrace, Settled::GroupGoneAndOutputsClosed);
      // SIGKILL is safe even when everything already ended (see above).
      signal_child(pid, own_group, SIGKILL);
      auto killed_at = Clock::now();
      settle(killed_at + kFinalDrain, Settled::GroupGoneAndOutputsClosed);
      // Pipes held by a process outside the group are not waited for any longer; the group is.
      settle(killed_at + kKillSettle, Settled::GroupGone);
    }
    result.out = std::move(pump.out_text);
    result.err = std::move(pump.err_text);
  }

  if (spec.timeout) unlist_running(pid);
  auto status = reap(pid);
  if (!status) return fail(errno_text(errno));
  if (WIFEXITED(*status)) {
    result.exit_code = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.term_signal = WTERMSIG(*status);
  }
  return result;
}

Result<int> spawn_detached(const ProcessSpec& spec) {
  std::optional<Pipe> in;
  if (spec.stdin_data) {
    QV_TRY_ASSIGN(in, make_pipe());
  }
  StdioPlan stdio;
  if (in) stdio.stdin_fd = in->read.get();
  QV_TRY_ASSIGN(pid_t pid, spawn_child(spec, stdio));
  if (in) in->read.reset();

  Fd input = in ? std::move(in->write) : Fd();
  std::string data = spec.stdin_data.value_or(std::string());
  try {
    std::thread([pid, input = std::move(input), data = std::move(data)]() mutable {
      if (input) {
        SigpipeBlock sigpipe;
        size_t done = 0;
        while (done < data.size()) {
          ssize_t w = ::write(input.get(), data.data() + done, data.size() - done);
          if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) sigpipe.note_epipe();
            break;
          }
          done += static_cast<size_t>(w);
        }
        input.reset();
      }
      reap(pid);
    }).detach();
  } catch (const std::system_error& e) {
    observability::log::error("quorvel::platform", "Failed to start the reaper of a detached process",
               {{"pid", std::to_string(pid)}, {"error", e.what()}});
  }
  return pid;
}

Result<std::optional<ProcessOutput>> spawn_watched(const ProcessSpec& spec, milliseconds window) {
  constexpr std::size_t kKeptError = 65536;
  QV_TRY_ASSIGN(Pipe err, make_pipe());
  StdioPlan stdio;
  stdio.stderr_fd = err.write.get();
  auto deadline = Clock::now() + window;
  QV_TRY_ASSIGN(pid_t pid, spawn_child(spec, stdio));
  err.write.reset();
  ::fcntl(err.read.get(), F_SETFL, ::fcntl(err.read.get(), F_GETFL) | O_NONBLOCK);

  std::string err_text;
  // Reads what is there now; false once the pipe is closed (everything that held it let go).
  auto read_available = [&]() {
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(err.read.get(), buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EAGAIN) return true;
      if (r <= 0) return false;
      err_text.append(buf, std::min(static_cast<std::size_t>(r), kKeptError - std::min(kKeptError, err_text.size())));
    }
  };
  // Through syscall(): this C library's header declares pidfd_open without C linkage.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false;
  for (;;) {
    if (child_exited(pid)) {
      exited = true;
      break;
    }
    auto now = Clock::now();
    if (now >= deadline) break;
    auto left = std::chrono::ceil<milliseconds>(deadline - now);
    if (!pidfd) left = std::min(left, kGroupPollInterval);
    pollfd fds[2];
    nfds_t n = 0;
    if (pidfd) fds[n++] = {pidfd.get(), POLLIN, 0};
    const int err_idx = err.read ? static_cast<int>(n) : -1;
    if (err.read) fds[n++] = {err.read.get(), POLLIN, 0};
    if (n == 0) {
      std::this_thread::sleep_for(left);
      continue;
    }
    if (::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1 << 30))) < 0 && errno != EINTR) break;
    if (err_idx >= 0 && fds[err_idx].revents && !read_available()) err.read.reset();
  }

  if (exited) {
    // What it wrote is in the pipe by now; a process it left behind that still holds the pipe is
    // not waited for.
    if (err.read) read_available();
    auto status = reap(pid);
    if (!status) return fail(errno_text(errno));
    ProcessOutput ended;
    if (WIFEXITED(*status)) ended.exit_code = WEXITSTATUS(*status);
    else if (WIFSIGNALED(*status)) ended.term_signal = WTERMSIG(*status);
    ended.err = std::move(err_text);
    return std::optional<ProcessOutput>(std::move(ended));
  }

  // Still running: the pipe stays drained, so a write to its standard error never blocks it or
  // ends it with SIGPIPE, and the process is reaped when it ends.
  try {
    std::thread([pid] { reap(pid); }).detach();
    if (err.read) {
      std::thread([fd = std::move(err.read)]() mutable {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        char buf[4096];
        for (;;) {
          ssize_t r = ::read(fd.get(), buf, sizeof buf);
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) return;
        }
      }).detach();
    }
  } catch (const std::system_error& e) {
    observability::log::error("quorvel::platform", "Failed to start the reaper of a watched process",
                              {{"pid", std::to_string(pid)}, {"error", e.what()}});
  }
  return std::optional<ProcessOutput>();
}

void terminate_process_group(int pgid, std::chrono::milliseconds grace) {
  // 0, 1 and our own group would signal far more than the one group meant.
  if (!may_signal_group(pgid)) return;
  if (::killpg(pgid, SIGTERM) != 0) return;  // already gone
  auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    if (!group_has_live_member(pgid)) return;
    std::this_thread::sleep_for(kGroupPollInterval);
  }
  if (group_has_live_member(pgid)) ::killpg(pgid, SIGKILL);
}

void end_running_processes(std::chrono::milliseconds grace) {
  std::vector<RunningChild> targets;
  {
    std::lock_guard lock(running_mutex);
    targets = running_children;
    for (const RunningChild& c : targets) signal_child(c.pid, c.own_group, SIGTERM);
  }
  // Under the lock, so a child cannot be reaped (and its pid reused) while it is looked at.
  auto each_listed = [&](auto&& action) {
    std::lock_guard lock(running_mutex);
    for (const RunningChild& c : targets) {
      bool listed = std::any_of(running_children.begin(), running_children.end(),
                                [&](const RunningChild& r) { return r.pid == c.pid; });
      if (listed) action(c);
    }
  };
  auto alive = [](const RunningChild& c) { return !child_exited(c.pid) || (c.own_group && group_has_live_member(c.pid)); };
  const auto deadline = Clock::now() + grace;
  for (;;) {
    bool any = false;
    each_listed([&](const RunningChild& c) { any = any || alive(c); });
    if (!any || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kGroupPollInterval);
  }
  each_listed([&](const RunningChild& c) {
    if (alive(c)) signal_child(c.pid, c.own_group, SIGKILL);
  });
}

std::vector<std::pair<std::string, std::string>> git_never_asks_env() {
  // An empty GIT_ASKPASS is taken as set: git then looks neither at core.askPass nor at
  // SSH_ASKPASS, finds no program to run, and with terminal prompts off fails at once. An ssh
  // remote is asked by ssh itself, which git tells nothing: without a terminal and with a display
  // it runs the desktop's SSH_ASKPASS (a passphrase, an unknown host key) unless told never to.
  return {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"SSH_ASKPASS_REQUIRE", "never"}};
}

void never_ask(ProcessSpec& spec) {
  for (auto& pair : git_never_asks_env()) spec.env_set.push_back(std::move(pair));
  spec.new_session = true;
}

void add_git_config(ProcessSpec& spec, std::string_view key, std::string_view value) {
  // The count as git reads it: decimal digits; anything else counts as none.
  auto count_in = [](std::string_view text) -> std::optional<std::uint32_t> {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return count;
  };
  std::optional<std::uint32_t> count;
  for (const auto& [name, set] : spec.env_set)
    if (name == "GIT_CONFIG_COUNT") count = count_in(set);
  if (!count) {
    const char* inherited = std::getenv("GIT_CONFIG_COUNT");
    count = inherited ? count_in(inherited) : std::nullopt;
  }
  const std::string n = std::to_string(count.value_or(0));
  spec.env_set.emplace_back("GIT_CONFIG_KEY_" + n, std::string(key));
  spec.env_set.emplace_back("GIT_CONFIG_VALUE_" + n, std::string(value));
  spec.env_set.emplace_back("GIT_CONFIG_COUNT", std::to_string(count.value_or(0) + 1));
}

ProcessSpec git_spec(const std::filesystem::path& cwd, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = "git";
  spec.args = std::move(args);
  spec.cwd = cwd;
  // Git's answers are read as text (the lock a refusal names, a branch that already exists, a
  // refused sign-in), so git speaks English whatever language the builder's desktop asks for;
  // UTF-8 keeps names and messages beyond ASCII as they are.
  spec.env_set.emplace_back("LC_ALL", "C.UTF-8");
  spec.env_unset.emplace_back("LANGUAGE");
  // Commit messages are read back and written again (a squash commit refolded with its task's
  // files): re-encoded for a builder's non-UTF-8 log they came back with their letters beyond
  // ASCII replaced.
  add_git_config(spec, "i18n.logOutputEncoding", "UTF-8");
  return spec;
}

Result<ProcessOutput> run_git(const std::filesystem::path& cwd, std::vector<std::string> args, GitReach reach,
                              std::chrono::milliseconds remote_timeout) {
  ProcessSpec spec = git_spec(cwd, std::move(args));
  if (reach == GitReach::Remote) {
    never_ask(spec);
    spec.timeout = remote_timeout;
  }
  return run_process(spec);
}

namespace detail {

Result<int> spawn_on_terminal(const ProcessSpec& spec, const std::string& terminal_path) {
  StdioPlan stdio;
  stdio.terminal_path = terminal_path;
  auto pid = spawn_child(spec, stdio);
  if (!pid) return fail(pid.error());
  return static_cast<int>(*pid);
}

bool child_has_exited(int pid) { return child_exited(pid); }

bool process_group_has_live_member(int pgid) { return group_has_live_member(pgid); }

}  // namespace detail

}  // namespace quorvel::platform
