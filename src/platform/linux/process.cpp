#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/linux/tied_spawn.h"

extern char** environ;

namespace aviary::platform {

namespace {

using Clock = std::chrono::steady_clock;
using asio::posix::stream_descriptor;

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kChunk = 64 * 1024;

// Once the child has exited, all it wrote is already in the pipes; only a descendant can keep them
// open, and it gets this long (within the deadline) before the drain stops.
constexpr auto kExitGrace = std::chrono::seconds(1);
// After a kill, the pipes close as soon as the group is gone; a survivor left by KillScope::child
// must not hold the run.
constexpr auto kKillLinger = std::chrono::milliseconds(25);
// How often to look for the exit when the kernel gives no pidfd.
constexpr auto kReapPoll = std::chrono::milliseconds(10);

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A write to a pipe whose reader has gone must come back as EPIPE rather than end the app.
// Blocking the signal would have to be done in every thread, including ones we don't own, so it
// is ignored process-wide, unless someone installed a handler of their own. Children get the
// default back through POSIX_SPAWN_SETSIGDEF.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (::sigaction(SIGPIPE, nullptr, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  });
}

// Our descriptors stay above 0-2, so the child's dup2 onto 0-2 cannot clobber one another even
// when this process runs with a standard stream closed.
Fd above_stdio(Fd fd) {
  if (!fd || fd.get() > 2) return fd;
  return Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// Close-on-exec from the start: another thread may be spawning a child at this very moment.
bool open_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end = above_stdio(Fd(fds[0]));
  write_end = above_stdio(Fd(fds[1]));
  return read_end && write_end;
}

void set_nonblocking(const Fd& fd) {
  if (!fd) return;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

bool valid_env_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Sets NAME=value, replacing an earlier entry of that name in place.
void put_env(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append("=").append(value);
  for (auto& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      e = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

std::mutex withheld_mutex;
std::vector<std::string> withheld_names;

bool withheld(std::string_view name) {
  std::lock_guard lock(withheld_mutex);
  return std::find(withheld_names.begin(), withheld_names.end(), name) != withheld_names.end();
}

std::vector<std::string> child_environment(const SpawnSpec& spec) {
  std::vector<std::string> env;
  if (spec.env_mode == EnvMode::inherit) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!withheld(entry.substr(0, entry.find('=')))) env.emplace_back(entry);
    }
  } else {
    for (const auto& name : spec.keep) {
      if (!valid_env_name(name) || withheld(name)) continue;
      if (const char* value = std::getenv(name.c_str())) put_env(env, name, value);
    }
  }
  for (const auto& [name, value] : spec.add) put_env(env, name, value);
  return env;
}

// Children started for reads and not reaped yet, so that exit can end them all. An id leaves the
// list under the same lock in which it is reaped, so a kill from the list never reaches an id that
// the system has handed on.
class ReadChildren {
 public:
  // Starts the child and lists it under one lock: a kill of all that comes meanwhile waits,
  // and cannot miss a child whose start is under way.
  template <class Spawn>
  int spawn_listed(pid_t& pid, Spawn spawn) {
    std::lock_guard lock(mutex_);
    const int rc = spawn();
    if (rc == 0) pids_.push_back(pid);
    return rc;
  }
  template <class Reap>
  bool reap_listed(pid_t pid, Reap reap) {
    std::lock_guard lock(mutex_);
    if (!reap()) return false;
    std::erase(pids_, pid);
    return true;
  }
  void forget(pid_t pid) {
    std::lock_guard lock(mutex_);
    std::erase(pids_, pid);
  }
  std::size_t kill_all() {
    std::lock_guard lock(mutex_);
    for (pid_t pid : pids_) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);  // also when it left its group
    }
    return pids_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> pids_;
};

ReadChildren& read_children() {
  static ReadChildren children;
  return children;
}

struct Started {
  pid_t pid = 0;
  Fd in;  // only with StdinMode::pipe
  Fd out;
  Fd err;
};

// How a child is started: with our pipes, listed for the exit when it is a read; or handed to the
// user (a session of its own, every standard stream on /dev/null, never listed).
enum class Launch { read, unlisted, detached };

Result<Started> start(const SpawnSpec& spec, Launch launch) {
  ignore_sigpipe();
  if (spec.argv.empty() || spec.argv[0].empty()) {
    return err("could not start a child: no program given");
  }
  const std::string& program = spec.argv[0];
  // The file name only: a full path would carry the user's home folder to cards and logs.
  auto fail = [&](const std::string& why) {
    return err("could not start " + std::filesystem::path(program).filename().string() + ": " +
               why);
  };
  for (const auto& [name, value] : spec.add) {
    if (!valid_env_name(name)) return fail("bad environment variable name \"" + name + "\"");
  }

  Started s;
  Fd child_in, child_out, child_err;
  if (spec.stdin_mode == StdinMode::pipe && launch != Launch::detached) {
    if (!open_pipe(child_in, s.in)) return fail(errno_text(errno));
  } else {
    child_in = above_stdio(Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!child_in) return fail(errno_text(errno));
  }
  if (launch == Launch::detached) {
    child_out = above_stdio(Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    if (!child_out) return fail(errno_text(errno));
  } else if (!open_pipe(s.out, child_out) || !open_pipe(s.err, child_err)) {
    return fail(errno_text(errno));
  }

  std::vector<char*> argv;
  argv.reserve(spec.argv.size() + 1);
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto env = child_environment(spec);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  std::function<int()> spawn;
  // Kept alive until the spawn has run.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&actions, &attr};

  const int err_fd = child_err ? child_err.get() : child_out.get();
  // dup2 clears close-on-exec on the copies; everything above 2 is closed, also what libraries
  // opened without close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  // A group of its own, so a timeout can end the child together with whatever it started (a
  // detached one gets a session of its own: it outlives us and our terminal); and clean signal
  // state, whatever this process blocks or ignores.
  const short own = launch == Launch::detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, own | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (launch != Launch::detached) posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);

  if (spec.end_with_us && launch != Launch::detached) {
    // posix_spawn cannot set a parent-death signal.
    spawn = [&] {
      const TiedStart tied{program.c_str(), argv.data(),
                           envp.data(),     spec.cwd.empty() ? nullptr : spec.cwd.c_str(),
                           child_in.get(),  child_out.get(),
                           err_fd};
      return spawn_tied(tied, pid);
    };
  } else {
    // glibc runs the child on a vfork-style clone and hands back a failed chdir or exec here, so
    // a missing program is a start failure and never looks like exit code 127.
    spawn = [&] {
      return ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    };
  }
  const int rc = launch == Launch::read ? read_children().spawn_listed(pid, spawn) : spawn();
  if (rc != 0) {
    std::error_code ec;
    if (!spec.cwd.empty() && !std::filesystem::is_directory(spec.cwd, ec)) {
      return fail("no folder " + spec.cwd.string());
    }
    return fail(errno_text(rc));
  }
  s.pid = pid;
  return s;
}

Launch launch_of(KillScope scope) {
  // A child-only scope marks a program that is the user's once started (a terminal window).
  return scope == KillScope::group ? Launch::read : Launch::unlisted;
}

ExitStatus decode(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// True once the child is reaped (or was reaped by someone else: nothing is left to wait for).
bool try_reap(pid_t pid, ExitStatus& status) {
  return read_children().reap_listed(pid, [&] {
    for (;;) {
      int raw = 0;
      pid_t r = ::waitpid(pid, &raw, WNOHANG);
      if (r == pid) {
        status = decode(raw);
        return true;
      }
      if (r == 0) return false;
      if (errno != EINTR) return true;
    }
  });
}

// Only after a kill, or for a child no one signals: the id leaves the list before the wait.
void reap_blocking(pid_t pid, ExitStatus& status) {
  read_children().forget(pid);
  for (;;) {
    int raw = 0;
    pid_t r = ::waitpid(pid, &raw, 0);
    if (r == pid) {
      status = decode(raw);
      return;
    }
    if (r < 0 && errno != EINTR) return;
  }
}

void send_kill(pid_t pid, KillScope scope) {
  if (pid <= 1) return;
  // The child itself too, in case it left its group.
  if (scope == KillScope::group) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);  // always close-on-exec
  if (fd >= 0) return above_stdio(Fd(static_cast<int>(fd)));
#endif
  (void)pid;
  return Fd();
}

// Keeps the first head_bytes and a ring of the last tail_bytes after them.
class Sink {
 public:
  explicit Sink(CaptureLimits limits) : limits_(limits) {}

  void feed(const char* p, std::size_t n) {
    captured_.total += n;
    if (captured_.head.size() < limits_.head_bytes) {
      std::size_t k = std::min(n, limits_.head_bytes - captured_.head.size());
      captured_.head.append(p, k);
      p += k;
      n -= k;
    }
    if (n > 0) push_tail(p, n);
  }

  Captured take() {
    captured_.tail = ring_.substr(start_) + ring_.substr(0, start_);
    return std::move(captured_);
  }

 private:
  void push_tail(const char* p, std::size_t n) {
    const std::size_t cap = limits_.tail_bytes;
    if (cap == 0) return;
    if (n >= cap) {
      ring_.assign(p + (n - cap), cap);
      start_ = 0;
      return;
    }
    if (ring_.size() < cap) {  // not full yet, so start_ is 0
      std::size_t k = std::min(n, cap - ring_.size());
      ring_.append(p, k);
      p += k;
      n -= k;
    }
    while (n > 0) {  // full: overwrite the oldest bytes
      std::size_t k = std::min(n, cap - start_);
      std::memcpy(ring_.data() + start_, p, k);
      start_ = (start_ + k) % cap;
      p += k;
      n -= k;
    }
  }

  CaptureLimits limits_;
  Captured captured_;
  std::string ring_;
  std::size_t start_ = 0;  // the oldest byte once the ring is full
};

Clock::time_point deadline_of(std::chrono::milliseconds timeout, Clock::time_point from) {
  // No timeout means no deadline.
  return timeout.count() > 0 ? from + timeout : Clock::time_point::max();
}

// ---- run_blocking: poll(2) in the calling thread ----

int poll_ms(Clock::time_point until, Clock::time_point now) {
  if (until == Clock::time_point::max()) return 60 * 60 * 1000;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

struct PollSet {
  std::array<pollfd, 4> fds{};
  nfds_t n = 0;

  int add(const Fd& fd, short events) {
    if (!fd) return -1;
    fds[n] = {fd.get(), events, 0};
    return static_cast<int>(n++);
  }
  bool ready(int i) const { return i >= 0 && fds[static_cast<std::size_t>(i)].revents != 0; }
  int wait(int ms) { return ::poll(fds.data(), n, ms); }
};

// Reads what the pipe holds now; closes it at end of stream. A bounded number of reads, so a fast
// writer cannot keep us from the clock.
void pump(Fd& fd, Sink& sink, std::vector<char>& buf) {
  for (int i = 0; i < 16 && fd; ++i) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n > 0) {
      sink.feed(buf.data(), static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      fd.reset();
    }
  }
}

// Writes what the pipe takes now; closes it when all is written or the reader has gone.
void feed(Fd& fd, std::string_view& pending) {
  while (fd && !pending.empty()) {
    ssize_t n = ::write(fd.get(), pending.data(), pending.size());
    if (n > 0) {
      pending.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      break;
    }
  }
  fd.reset();
}

// Kills and reaps a child that is still running when the run leaves early.
struct BlockingGuard {
  explicit BlockingGuard(pid_t p) : pid(p) {}
  BlockingGuard(const BlockingGuard&) = delete;
  BlockingGuard& operator=(const BlockingGuard&) = delete;
  pid_t pid;
  bool reaped = false;
  ExitStatus status;
  ~BlockingGuard() {
    if (reaped) return;
    send_kill(pid, KillScope::group);
    reap_blocking(pid, status);
  }
};

Result<RunOutcome> run_with_poll(const RunRequest& req) {
  auto started = start(req.spec, launch_of(req.kill_scope));
  if (!started) return Error{started.error()};
  Started& s = *started;
  BlockingGuard child{s.pid};
  if (req.on_start) req.on_start(s.pid);
  Fd pidfd = open_pidfd(s.pid);
  set_nonblocking(s.in);
  set_nonblocking(s.out);
  set_nonblocking(s.err);
  Sink out(req.out_limits);
  Sink err(req.err_limits);
  std::vector<char> buf(kChunk);
  std::string_view pending = req.stdin_data;
  if (s.in) feed(s.in, pending);

  const auto deadline = deadline_of(req.timeout, Clock::now());
  auto until = deadline;
  auto note_exit = [&] {
    child.reaped = true;
    if (!req.wait_for_streams) until = std::min(deadline, Clock::now() + kExitGrace);
  };

  while (s.out || s.err || !child.reaped) {
    if (!child.reaped && !pidfd && try_reap(s.pid, child.status)) note_exit();
    const auto now = Clock::now();
    if (now >= until || (!s.out && !s.err && child.reaped)) break;

    PollSet set;
    const int out_i = set.add(s.out, POLLIN);
    const int err_i = set.add(s.err, POLLIN);
    const int in_i = set.add(s.in, POLLOUT);
    const int pid_i = child.reaped ? -1 : set.add(pidfd, POLLIN);
    int wait = poll_ms(until, now);
    if (!child.reaped && !pidfd) wait = std::min<int>(wait, kReapPoll.count());

    int r = set.wait(wait);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (set.ready(out_i)) pump(s.out, out, buf);
    if (set.ready(err_i)) pump(s.err, err, buf);
    if (set.ready(in_i)) feed(s.in, pending);
    if (set.ready(pid_i) && try_reap(s.pid, child.status)) note_exit();
  }
  s.in.reset();

  RunOutcome outcome;
  outcome.pid = s.pid;
  if (!child.reaped) {
    send_kill(s.pid, req.kill_scope);
    reap_blocking(s.pid, child.status);
    child.reaped = true;
    outcome.timed_out = true;
  } else if ((s.out || s.err) && req.kill_scope == KillScope::group) {
    // The child is gone but something of its group holds the pipes. The group id cannot have been
    // reused while a member is alive.
    ::kill(-s.pid, SIGKILL);
    outcome.timed_out = req.wait_for_streams;
  }
  const auto linger_end = Clock::now() + kKillLinger;
  while (s.out || s.err) {
    const auto now = Clock::now();
    if (now >= linger_end) break;
    PollSet set;
    const int out_i = set.add(s.out, POLLIN);
    const int err_i = set.add(s.err, POLLIN);
    if (set.wait(poll_ms(linger_end, now)) <= 0) continue;
    if (set.ready(out_i)) pump(s.out, out, buf);
    if (set.ready(err_i)) pump(s.err, err, buf);
  }

  outcome.status = child.status;
  outcome.out = out.take();
  outcome.err = err.take();
  return outcome;
}

// ---- asynchronous runs and children ----

// A descriptor the reactor refuses stays closed, which reads as end of stream.
stream_descriptor descriptor(asio::any_io_executor ex, Fd fd) {
  stream_descriptor d(ex);
  asio::error_code ec;
  if (fd) d.assign(fd.get(), ec);
  if (fd && !ec) fd.release();
  return d;
}

void close_quietly(stream_descriptor& d) {
  asio::error_code ignored;
  d.close(ignored);
}

// The child's id and the right to signal it. Kill and reap are serialised, so a signal never
// reaches an id the system has already handed to another process.
class Watch {
 public:
  // Must not throw: it owns a running child from the first line on.
  Watch(asio::any_io_executor ex, pid_t pid) : pid_(pid), pidfd_(ex), timer_(ex) {
    if (Fd fd = open_pidfd(pid)) {
      asio::error_code ec;
      pidfd_.assign(fd.get(), ec);
      if (!ec) fd.release();  // else wait() polls instead
    }
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    std::lock_guard lock(mutex_);
    if (pid_ == 0) return;
    send_kill(pid_, KillScope::group);
    reap_blocking(std::exchange(pid_, 0), status_);
  }

  pid_t pid() const {
    std::lock_guard lock(mutex_);
    return pid_;
  }
  bool reaped() const { return pid() == 0; }
  ExitStatus status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

  void kill(KillScope scope) {
    std::lock_guard lock(mutex_);
    send_kill(pid_, scope);
  }

  // Returns once the child is reaped, or early when cancelled.
  asio::awaitable<void> wait() {
    while (!poll_reap()) {
      if (pidfd_.is_open()) {
        auto [ec] = co_await pidfd_.async_wait(stream_descriptor::wait_read, kTuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) close_quietly(pidfd_);  // fall back to polling
      } else {
        timer_.expires_after(kReapPoll);
        auto [ec] = co_await timer_.async_wait(kTuple);
        if (ec) co_return;
      }
    }
  }

 private:
  bool poll_reap() {
    std::lock_guard lock(mutex_);
    if (pid_ == 0) return true;
    if (!try_reap(pid_, status_)) return false;
    pid_ = 0;
    return true;
  }

  mutable std::mutex mutex_;
  pid_t pid_;
  ExitStatus status_;
  stream_descriptor pidfd_;
  asio::steady_timer timer_;
};

asio::awaitable<void> drain(stream_descriptor& fd, Sink& sink) {
  std::vector<char> buf(kChunk);
  while (fd.is_open()) {
    auto [ec, n] = co_await fd.async_read_some(asio::buffer(buf), kTuple);
    sink.feed(buf.data(), n);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) close_quietly(fd);  // end of stream, or a failure that ends it
  }
}

asio::awaitable<void> feed(stream_descriptor& in, const std::string& data) {
  if (!in.is_open()) co_return;
  auto [ec, n] = co_await asio::async_write(in, asio::buffer(data), kTuple);
  (void)n;
  if (ec == asio::error::operation_aborted) co_return;  // the run closes it
  close_quietly(in);
}

asio::awaitable<void> drain_all(stream_descriptor& out, Sink& out_sink, stream_descriptor& err,
                                Sink& err_sink, stream_descriptor& in, const std::string& data) {
  using namespace asio::experimental::awaitable_operators;
  co_await (drain(out, out_sink) && drain(err, err_sink) && feed(in, data));
}

asio::awaitable<void> drain_pipes(stream_descriptor& out, Sink& out_sink, stream_descriptor& err,
                                  Sink& err_sink) {
  using namespace asio::experimental::awaitable_operators;
  co_await (drain(out, out_sink) && drain(err, err_sink));
}

asio::awaitable<void> sleep_until(Clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(t);
  co_await timer.async_wait(kTuple);
}

// After the exit, the grace; or, when the streams are waited for, until the deadline.
asio::awaitable<void> exit_then_grace(Watch& watch, bool wait_for_streams,
                                      Clock::time_point deadline) {
  co_await watch.wait();
  if (!watch.reaped()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(wait_for_streams ? deadline : std::min(deadline, Clock::now() + kExitGrace));
  co_await timer.async_wait(kTuple);
}

asio::awaitable<void> wait_until(Watch& watch, Clock::time_point t) {
  using namespace asio::experimental::awaitable_operators;
  co_await (watch.wait() || sleep_until(t));
}

asio::awaitable<Result<RunOutcome>> run_async(RunRequest req) {
  auto started = start(req.spec, launch_of(req.kill_scope));
  if (!started) co_return Error{started.error()};
  auto ex = co_await asio::this_coro::executor;
  Started& s = *started;
  Watch watch(ex, s.pid);  // kills and reaps on any early way out, a cancelled caller included
  if (req.on_start) req.on_start(s.pid);
  auto out = descriptor(ex, std::move(s.out));
  auto err = descriptor(ex, std::move(s.err));
  auto in = descriptor(ex, std::move(s.in));
  Sink out_sink(req.out_limits);
  Sink err_sink(req.err_limits);
  const auto deadline = deadline_of(req.timeout, Clock::now());

  {
    using namespace asio::experimental::awaitable_operators;
    // Ends at end of both streams, at the grace after the exit, or at the deadline.
    auto first = co_await ((drain_all(out, out_sink, err, err_sink, in, req.stdin_data) ||
                            exit_then_grace(watch, req.wait_for_streams, deadline)) ||
                           sleep_until(deadline));
    // The streams ended: the child may still run with them closed.
    if (first.index() == 0 && !watch.reaped()) co_await wait_until(watch, deadline);
  }
  close_quietly(in);

  RunOutcome outcome;
  outcome.pid = s.pid;
  if (!watch.reaped()) {
    watch.kill(req.kill_scope);
    co_await watch.wait();
    outcome.timed_out = true;
  } else if ((out.is_open() || err.is_open()) && req.kill_scope == KillScope::group) {
    // The child is gone but something of its group holds the pipes. The group id cannot have been
    // reused while a member is alive.
    ::kill(-s.pid, SIGKILL);
    outcome.timed_out = req.wait_for_streams;
  }
  if (out.is_open() || err.is_open()) {
    using namespace asio::experimental::awaitable_operators;
    co_await (drain_pipes(out, out_sink, err, err_sink) || sleep_until(Clock::now() + kKillLinger));
  }
  outcome.status = watch.status();
  outcome.out = out_sink.take();
  outcome.err = err_sink.take();
  co_return outcome;
}

// The parts of a run cancel one another, and Asio's cancellation slots are not thread-safe, so a
// run keeps to a strand of its own whatever executor the caller is on. A cancel from the caller is
// handed over to that strand, and dropped once the run has finished there.
asio::awaitable<Result<RunOutcome>> run_on_strand(RunRequest req) {
  struct Handover {
    asio::cancellation_signal signal;
    bool done = false;  // touched on the strand only
  };
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto handover = std::make_shared<Handover>();
  auto outer = co_await asio::this_coro::cancellation_state;
  auto outer_slot = outer.slot();
  if (outer_slot.is_connected()) {
    outer_slot.assign([strand, handover](asio::cancellation_type type) {
      asio::post(strand, [handover, type] {
        if (!handover->done) handover->signal.emit(type);
      });
    });
  }
  // co_spawn needs a result it can default-construct.
  auto inner =
      [](RunRequest r,
         std::shared_ptr<Handover> h) -> asio::awaitable<std::optional<Result<RunOutcome>>> {
    struct MarkDone {
      Handover& h;
      ~MarkDone() { h.done = true; }
    } mark{*h};
    co_return co_await run_async(std::move(r));
  };
  auto result = co_await asio::co_spawn(
      strand, inner(std::move(req), handover),
      asio::bind_cancellation_slot(handover->signal.slot(), asio::use_awaitable));
  if (outer_slot.is_connected()) outer_slot.clear();
  co_return std::move(*result);
}

class LinuxChild final : public Child {
 public:
  LinuxChild(asio::any_io_executor ex, Started s)
      : watch_(ex, s.pid),
        in_(descriptor(ex, std::move(s.in))),
        out_(descriptor(ex, std::move(s.out))),
        err_(descriptor(ex, std::move(s.err))),
        chunk_(kChunk) {}

  int pid() const override { return watch_.pid(); }

  asio::awaitable<Result<void>> write_stdin(std::string data) override {
    if (!in_.is_open()) co_return err("the child's input is closed");
    auto [ec, n] = co_await asio::async_write(in_, asio::buffer(data), kTuple);
    (void)n;
    if (ec == asio::error::broken_pipe) co_return err("the child stopped reading its input");
    if (ec) co_return err("could not write to the child: " + ec.message());
    co_return Result<void>{};
  }

  void close_stdin() override { close_quietly(in_); }

  asio::awaitable<Result<std::optional<std::string>>> read_line(std::size_t max_bytes) override {
    for (;;) {
      if (skipping_) {  // the rest of a line that was too long
        auto nl = line_buf_.find('\n');
        if (nl == std::string::npos) {
          line_buf_.clear();
        } else {
          line_buf_.erase(0, nl + 1);
          skipping_ = false;
        }
      }
      if (!skipping_) {
        auto nl = line_buf_.find('\n', scanned_);
        if (nl != std::string::npos) {
          std::string line = line_buf_.substr(0, nl);
          line_buf_.erase(0, nl + 1);
          scanned_ = 0;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line.size() > max_bytes) co_return too_long(max_bytes);
          co_return std::optional<std::string>(std::move(line));
        }
        scanned_ = line_buf_.size();
        // One byte more for a "\r" before the "\n".
        if (line_buf_.size() > max_bytes + 1) {
          line_buf_.clear();
          scanned_ = 0;
          skipping_ = true;
          co_return too_long(max_bytes);
        }
      }
      if (!out_.is_open()) {
        if (skipping_ || line_buf_.empty()) co_return std::optional<std::string>();
        std::string line = std::exchange(line_buf_, {});
        scanned_ = 0;
        if (line.size() > max_bytes) co_return too_long(max_bytes);
        co_return std::optional<std::string>(std::move(line));
      }

      auto [ec, n] = co_await out_.async_read_some(asio::buffer(chunk_), kTuple);
      line_buf_.append(chunk_.data(), n);
      if (ec == asio::error::eof) {
        close_quietly(out_);
      } else if (ec == asio::error::operation_aborted) {
        co_return err("reading the child's output was cancelled");
      } else if (ec) {
        close_quietly(out_);
        co_return err("could not read the child's output: " + ec.message());
      }
      // A caller that gave up must not take a line with it; it stays buffered for the next read.
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) {
        co_return err("reading the child's output was cancelled");
      }
    }
  }

  asio::awaitable<Result<std::string>> read_stdout_some() override {
    if (!line_buf_.empty()) {
      scanned_ = 0;
      skipping_ = false;
      co_return std::exchange(line_buf_, {});
    }
    co_return co_await read_some(out_, "output");
  }

  asio::awaitable<Result<std::string>> read_stderr_some() override {
    co_return co_await read_some(err_, "errors");
  }

  void kill_group() override { watch_.kill(KillScope::group); }
  void kill() override { watch_.kill(KillScope::child); }

  asio::awaitable<ExitStatus> wait() override {
    co_await watch_.wait();
    co_return watch_.status();
  }

 private:
  // Empty at end of stream; the stream is closed after its end or a failure.
  static asio::awaitable<Result<std::string>> read_some(stream_descriptor& stream,
                                                        std::string_view what) {
    if (!stream.is_open()) co_return std::string();
    std::string data(4096, '\0');
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(data), kTuple);
    data.resize(n);
    if (ec == asio::error::eof) {
      close_quietly(stream);
    } else if (ec == asio::error::operation_aborted) {
      co_return err("reading the child's " + std::string(what) + " was cancelled");
    } else if (ec) {
      close_quietly(stream);
      co_return err("could not read the child's " + std::string(what) + ": " + ec.message());
    }
    co_return data;
  }

  static Error too_long(std::size_t max_bytes) {
    return err("the child wrote a line longer than " + std::to_string(max_bytes) + " bytes");
  }

  Watch watch_;  // destroyed last: kills the group and reaps once the pipes are closed
  stream_descriptor in_;
  stream_descriptor out_;
  stream_descriptor err_;
  std::vector<char> chunk_;
  std::string line_buf_;
  std::size_t scanned_ = 0;  // bytes of line_buf_ known to hold no "\n"
  bool skipping_ = false;
};

class LinuxProcesses final : public Processes {
 public:
  asio::awaitable<Result<RunOutcome>> run(RunRequest request) override {
    return run_on_strand(std::move(request));
  }

  Result<RunOutcome> run_blocking(const RunRequest& request) override {
    return run_with_poll(request);
  }

  Result<std::unique_ptr<Child>> spawn(const SpawnSpec& spec,
                                       asio::any_io_executor executor) override {
    auto started = start(spec, Launch::read);
    if (!started) return Error{started.error()};
    return std::unique_ptr<Child>(
        std::make_unique<LinuxChild>(std::move(executor), std::move(*started)));
  }

  Result<int> start_detached(const SpawnSpec& spec,
                             std::function<void(ExitStatus)> on_exit) override {
    auto started = start(spec, Launch::detached);
    if (!started) return Error{started.error()};
    const pid_t pid = started->pid;
    // Reaped on a thread of its own: the program may run for as long as the user keeps it.
    std::thread([pid, on_exit = std::move(on_exit)] {
      ExitStatus status;
      reap_blocking(pid, status);
      if (on_exit) on_exit(status);
    }).detach();
    return static_cast<int>(pid);
  }

  void kill_group(int pid) override {
    // 0 and 1 would reach our own group or every process.
    if (pid > 1) ::kill(-pid, SIGKILL);
  }

  std::size_t kill_read_children() override { return read_children().kill_all(); }
};

}  // namespace

Processes& system_processes() {
  static LinuxProcesses processes;
  return processes;
}

void withhold_from_children(std::vector<std::string> names) {
  std::lock_guard lock(withheld_mutex);
  withheld_names = std::move(names);
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

Result<int> start_successor(Processes& processes, const std::filesystem::path& program) {
  SpawnSpec spec;
  spec.argv = {(program.empty() ? own_executable() : program).string()};
  return processes.start_detached(spec, {});
}

}  // namespace aviary::platform
