#pragma once

#include <sys/types.h>

namespace aviary::platform {

// What a child that ends with us is started from; everything is made before the fork, because
// the child may only make async-signal-safe calls. The three descriptors are above 2.
struct TiedStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: our current folder
  int in;
  int out;
  int err;
};

// Starts the child in a process group of its own, with clean signal state, only descriptors 0, 1
// and 2, and SIGKILL as its parent-death signal, so that it ends when we do, by kill -9 too.
// Returns 0 with `pid` set once the program runs, else the errno value of the failed step (the
// child is then reaped).
int spawn_tied(const TiedStart& start, pid_t& pid);

}  // namespace aviary::platform
