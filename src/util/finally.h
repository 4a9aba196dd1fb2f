#pragma once

#include <utility>

namespace aviary {

// Runs its function when the scope ends, on every path: a return, an exception, or a coroutine
// frame destroyed while suspended.
template <class F>
class Finally {
 public:
  explicit Finally(F fn) : fn_(std::move(fn)) {}
  ~Finally() { fn_(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  F fn_;
};

}  // namespace aviary
