#include "commands/stub_commands.h"

#include "commands/reply.h"

namespace aviary::commands {

Result<std::string> answer_null(AppHandle&, const Args&) { return null_reply(); }

// A successful reply with ok false: the pages' engine bridge reads ok and error from it.
Result<std::string> cmd_cats_native_start(AppHandle&, const Args&) {
  return std::string(R"({"error":"the native cat engine is macOS only","ok":false})");
}

Result<std::string> cmd_cats_native_state(AppHandle&, const Args&) {
  return std::string(R"({"running":false})");
}

Result<std::string> cmd_cats_intent(AppHandle&, const Args&) { return std::string("-1"); }

}  // namespace aviary::commands
