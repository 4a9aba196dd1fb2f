/*
 * Runs the worker threads, coroutine semaphore and thread naming behind the runtime. Workers serve
 * one io_context that a work guard keeps alive until stop, which also shuts the blocking pool.
 * Semaphore permits return through Permit::release to give_back, which wakes the oldest waiter
 * through its own signal. Exceptions leaving a named thread go to a process-wide hook held in an
 * atomic, so any thread may read it.
 */
#include "runtime/runtime.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>

#include <asio/post.hpp>

namespace aviary::rt {

namespace {

thread_local std::string t_thread_name;

std::atomic<EscapedFailureHook> g_escaped_failure_hook{nullptr};

// The main thread is the one that runs static initialisation.
const bool g_main_named = [] {
  t_thread_name = "main";
  return true;
}();

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this, i] {
      set_current_thread_name("rt-worker-" + std::to_string(i));
      io_.run();
    });
  }
}

Runtime::~Runtime() {
  stop();
  join_workers();
}

void Runtime::join_workers() {
  for (auto& t : workers_) {
    // A thread joining itself would fail with a deadlock error, so a worker that gets here passes
    // over itself.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

void Runtime::stop() {
  // Runs once even when stop is called again by the destructor. The join waits for blocking
  // functions already running; the workers are joined separately.
  std::call_once(stopped_, [this] {
    work_.reset();
    io_.stop();
    blocking_.stop();
    blocking_.join();
  });
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // as_tuple hands a cancellation back as a value, so a cancelled sleep returns early instead of
  // throwing.
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // The permit already held must go back before the pointer is overwritten, or its semaphore
    // would lose it for good.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void Permit::release() {
  // The owner is cleared first, so a second release, or the destructor after one, gives nothing
  // back.
  if (auto* owner = std::exchange(owner_, nullptr)) owner->give_back();
}

asio::awaitable<Permit> AsyncSemaphore::acquire() {
  auto signal = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
  {
    std::lock_guard lock(mutex_);
    // Taking a permit only when nobody queues keeps newcomers from overtaking waiters.
    if (available_ > 0 && waiters_.empty()) {
      --available_;
      co_return Permit(this);
    }
    waiters_.push_back(signal);
  }
  // give_back hands the permit over directly, so no count changes here. The wait is not
  // cancellable: a permit handed to a waiter that left would be lost.
  co_await signal->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  co_return Permit(this);
}

std::optional<Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (available_ == 0 || !waiters_.empty()) return std::nullopt;
  --available_;
  return Permit(this);
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void AsyncSemaphore::give_back() {
  std::shared_ptr<Signal> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Sent after the lock is dropped. The signal's single slot keeps the wake-up if the waiter has
  // queued but not yet begun to receive.
  next->try_send(asio::error_code{}, 0);
}

void set_current_thread_name(const std::string& name) {
  t_thread_name = name;
  // Linux allows 16 bytes including the terminator and refuses longer names, hence the cut;
  // t_thread_name keeps the full name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() { return t_thread_name; }

void set_escaped_failure_hook(EscapedFailureHook hook) { g_escaped_failure_hook.store(hook); }

bool pass_escaped_failure(std::exception_ptr failure) noexcept {
  EscapedFailureHook hook = g_escaped_failure_hook.load();
  if (hook == nullptr) return false;
  hook(std::move(failure));
  return true;
}

std::thread start_named_thread(std::string name, std::function<void()> fn) {
  return std::thread([name = std::move(name), fn = std::move(fn)] {
    set_current_thread_name(name);
    try {
      fn();
    } catch (abi::__forced_unwind&) {
      throw;  // thread cancellation must unwind on
    } catch (...) {
      // With no hook set, the rethrow leaves the thread function and std::terminate ends the
      // process.
      if (!pass_escaped_failure(std::current_exception())) throw;
    }
  });
}

}  // namespace aviary::rt
