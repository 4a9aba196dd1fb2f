#include "platform/linux/tied_spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace aviary::platform {

namespace {

// The parent-death signal fires when the thread that forked the child ends, not the process. The
// runtime's threads come and go (a Runtime per test, a pool that is joined at exit), so every such
// child is forked by this one thread, which lives as long as the process and is never joined.
// It blocks every signal, so that none is handled between the fork and the exec.
class Forker {
 public:
  static Forker& instance() {
    static Forker* forker = new Forker;  // never destroyed: its thread must outlive every caller
    return *forker;
  }

  int run(std::function<int()> job) {
    std::packaged_task<int()> task(std::move(job));
    auto done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    return done.get();
  }

 private:
  Forker() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    ::pthread_setname_np(::pthread_self(), "aviary-fork");
    for (;;) {
      std::packaged_task<int()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        task = std::move(jobs_.front());
        jobs_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<int()>> jobs_;
};

// Every descriptor above 2 but `keep` (close-on-exec, so the exec closes it).
void close_others(int keep) {
  const auto k = static_cast<unsigned>(keep);
  if ((k == 3 || ::close_range(3, k - 1, 0) == 0) && ::close_range(k + 1, ~0U, 0) == 0) return;
  rlimit limit{};
  rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 65536;
  if (top == RLIM_INFINITY || top > (1 << 20)) top = 1 << 20;
  for (rlim_t fd = 3; fd < top; ++fd) {
    if (static_cast<int>(fd) != keep) ::close(static_cast<int>(fd));
  }
}

[[noreturn]] void report_and_exit(int report, int error) {
  ssize_t n = ::write(report, &error, sizeof error);
  (void)n;
  ::_exit(127);
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_child(const TiedStart& s, pid_t parent, int report) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  if (::setpgid(0, 0) != 0) report_and_exit(report, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report, errno);
  // We may have gone before the signal was set; then no one would send it.
  if (::getppid() != parent) ::_exit(127);
  if (::dup2(s.in, STDIN_FILENO) < 0 || ::dup2(s.out, STDOUT_FILENO) < 0 ||
      ::dup2(s.err, STDERR_FILENO) < 0) {
    report_and_exit(report, errno);
  }
  if (s.cwd != nullptr && ::chdir(s.cwd) != 0) report_and_exit(report, errno);
  close_others(report);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(s.program, s.argv, s.envp);
  report_and_exit(report, errno);
}

int fork_child(const TiedStart& s, pid_t& pid) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  // Above 2, so the child's dup2 onto 0-2 cannot close it.
  for (int& fd : fds) {
    if (fd > 2) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
  }
  if (fds[0] < 0 || fds[1] < 0) {
    const int error = errno;
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    return error;
  }
  const pid_t parent = ::getpid();
  // _Fork runs no atfork handlers: another thread may hold a lock that one of them takes.
  const pid_t child = ::_Fork();
  if (child == 0) become_child(s, parent, fds[1]);
  const int fork_error = errno;
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    return fork_error;
  }
  // End of file: the exec closed the report pipe, so the program runs.
  int error = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  pid = child;
  return 0;
}

}  // namespace

int spawn_tied(const TiedStart& start, pid_t& pid) {
  return Forker::instance().run([&] { return fork_child(start, pid); });
}

}  // namespace aviary::platform
