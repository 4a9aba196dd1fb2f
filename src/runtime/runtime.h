#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace aviary::rt {

// The process's asynchronous runtime: one io_context run by a few worker threads for tasks and
// timers, and a separate pool for blocking work (keyring, large files, scans).
class Runtime {
 public:
  explicit Runtime(std::size_t workers = 4, std::size_t blocking_threads = 4);
  ~Runtime();  // stops both and joins their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A new strand on each call. Asio 1.22's cancellation slots are not thread-safe and the
  // awaitable operators cancel across branches, so every task runs on a strand of its own.
  asio::any_io_executor executor() { return asio::make_strand(io_); }
  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking_pool() { return blocking_; }
  void stop();
  // Waits for the worker threads to leave once stopped (not for the calling thread itself), so
  // that an owner can take down what handlers use while the io_context still exists.
  void join_workers();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::once_flag stopped_;
};

// Where a failure that escapes a spawned task or a named thread goes. The error reporter sets it
// once at start-up; without it a task's failure is dropped and a thread's ends the process.
using EscapedFailureHook = void (*)(std::exception_ptr) noexcept;
void set_escaped_failure_hook(EscapedFailureHook hook);
// False when no hook is set.
bool pass_escaped_failure(std::exception_ptr failure) noexcept;

// The completion of every spawned task: an escaped exception goes to the hook.
struct EscapedFailureHandler {
  template <class... Rest>
  void operator()(std::exception_ptr failure, Rest&&...) const {
    if (failure) (void)pass_escaped_failure(failure);
  }
};

// Fire and forget, on a strand of its own. Tasks report their own failures; one that escapes
// goes to the escaped-failure hook.
template <class T>
void spawn_detached(asio::any_io_executor ex, asio::awaitable<T> task) {
  asio::co_spawn(asio::make_strand(ex), std::move(task), EscapedFailureHandler{});
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

// Runs `fn` on the blocking pool and resumes the caller on its own executor. The result travels
// in an optional because co_spawn wants a default-constructible result, which Result<T> is not.
namespace detail {
// The function travels as a coroutine parameter, which lives in the frame: g++ 12 mishandles
// coroutine lambdas whose captures own memory.
template <class F>
asio::awaitable<void> call_void(F fn) {
  fn();
  co_return;
}
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> call_value(F fn) {
  co_return fn();
}
}  // namespace detail

template <class F>
auto on_blocking(asio::thread_pool& pool, F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(pool.get_executor(), detail::call_void(std::move(fn)),
                            asio::use_awaitable);
  } else {
    std::optional<R> out = co_await asio::co_spawn(
        pool.get_executor(), detail::call_value(std::move(fn)), asio::use_awaitable);
    co_return std::move(*out);
  }
}

// Bounds an operation: none when the deadline passed first (the operation is cancelled).
template <class T>
asio::awaitable<std::optional<T>> with_timeout(asio::awaitable<T> op,
                                               std::chrono::steady_clock::duration d) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (std::move(op) || sleep_for(d));
  if (result.index() == 0) co_return std::move(std::get<0>(result));
  co_return std::nullopt;
}

// One parked waiter; a one-slot channel so that a wake-up sent before the wait starts is kept.
// (The int only sidesteps an ambiguity in Asio 1.22 with a bare error_code signature.)
using Signal = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

// A task whose result can be joined later, with a deadline, by any number of joiners. The task
// keeps running when a join gives up; a later join can still collect the result.
template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;

  bool valid() const { return state_ != nullptr; }
  bool done() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }
  // The result once done, without waiting.
  std::optional<T> peek() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Waits at most `d`; none when the task is still running then.
  asio::awaitable<std::optional<T>> join(std::chrono::steady_clock::duration d) const {
    if (!state_) co_return std::nullopt;
    auto ex = co_await asio::this_coro::executor;
    auto signal = std::make_shared<Signal>(ex, 1);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value) co_return state_->value;
      state_->waiters.push_back(signal);
    }
    // The deadline posts into the same signal rather than cancelling the receive: Asio 1.22 can
    // lose a cancellation sent across strands, which would leave the joiner waiting for the task.
    auto timer = std::make_shared<asio::steady_timer>(ex, d);
    timer->async_wait([signal](asio::error_code ec) {
      if (!ec) signal->try_send(asio::error_code{}, 0);
    });
    co_await signal->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    timer->cancel();
    std::lock_guard lock(state_->mutex);
    std::erase(state_->waiters, signal);
    co_return state_->value;
  }

  template <class U>
  friend TaskHandle<U> spawn_task(asio::any_io_executor ex, asio::awaitable<U> task);

 private:
  struct State {
    mutable std::mutex mutex;
    std::optional<T> value;
    std::vector<std::shared_ptr<Signal>> waiters;
  };
  std::shared_ptr<State> state_;
};

template <class T>
TaskHandle<T> spawn_task(asio::any_io_executor ex, asio::awaitable<T> task) {
  TaskHandle<T> handle;
  handle.state_ = std::make_shared<typename TaskHandle<T>::State>();
  auto state = handle.state_;
  asio::co_spawn(
      asio::make_strand(ex),
      [state, task = std::move(task)]() mutable -> asio::awaitable<void> {
        T value = co_await std::move(task);
        std::vector<std::shared_ptr<Signal>> waiters;
        {
          std::lock_guard lock(state->mutex);
          state->value = std::move(value);
          waiters.swap(state->waiters);
        }
        for (auto& w : waiters) w->try_send(asio::error_code{}, 0);
      },
      EscapedFailureHandler{});
  return handle;
}

class AsyncSemaphore;

// Holds one permit and gives it back when destroyed.
class Permit {
 public:
  Permit() = default;
  explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
  Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }
  void release();
  bool held() const { return owner_ != nullptr; }

 private:
  AsyncSemaphore* owner_ = nullptr;
};

// A counting semaphore for coroutines; waiters are served first come, first served. The
// semaphore must outlive every permit and waiter.
class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  asio::awaitable<Permit> acquire();
  std::optional<Permit> try_acquire();
  std::size_t available() const;

 private:
  friend class Permit;
  void give_back();

  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<std::shared_ptr<Signal>> waiters_;
};

// A thread with a name that the OS and the error reporter can see (at most 15 bytes reach the
// OS). The thread is joinable; detach it for fire-and-forget work. An exception escaping `fn`
// goes to the escaped-failure hook and ends only this thread.
std::thread start_named_thread(std::string name, std::function<void()> fn);
void set_current_thread_name(const std::string& name);
// "main" on the main thread until renamed; "" on threads we did not name.
std::string current_thread_name();

}  // namespace aviary::rt
