#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace aviary::commands {

struct AppHandle;  // what command bodies reach: state, data folder, runtime and the shell's facilities

// One call from a page.
struct Call {
  std::string name;
  std::string args_json;  // the argument payload as the page sent it
  std::string window;     // label of the calling window
};

// Either a JSON value (the page's promise resolves) or a rejection text.
struct Answer {
  bool ok = true;
  std::string body;
};

// Called exactly once per handled call; asynchronous commands call it from a runtime thread.
using Reply = std::function<void(Answer)>;

// Runs on the user-interface thread. Returns false, leaving the call unanswered, when the name is
// not a command; the shell then rejects it with "Command <name> not found".
bool dispatch(AppHandle& app, Call call, Reply reply);

}  // namespace aviary::commands
