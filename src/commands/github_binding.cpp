#include "commands/github_binding.h"

#include <utility>

#include "runtime/runtime.h"

namespace aviary::commands {

providers::GithubSignInEnv github_sign_in_env(AppHandle& app, providers::Keystore& keystore) {
  providers::GithubSignInEnv env;
  env.state = &providers::github_sign_in();
  env.keystore = &keystore;
  env.blocking = &app.runtime->blocking_pool();
  env.executor = app.runtime->executor();
  env.clock = app.clock;
  env.client_id = providers::github_client_id();
  env.bases = providers::default_github_bases();
  EngineControl* engine = app.engine;
  env.clear_source = [engine](std::size_t source) { engine->clear_source(source); };
  env.detect_sources = [engine] { (void)engine->detect_sources(); };
  env.spawn_refresh = [engine] { engine->spawn_refresh(); };
  return env;
}

Result<void> bind_github_commands(AppHandle& app, providers::GithubSignInEnv env) {
  namespace p = providers;
  const std::pair<const char*, AsyncBody> bodies[] = {
      {"github_device_state", [env](AppHandle&, Args) { return p::github_device_state(env); }},
      {"github_device_start", [env](AppHandle&, Args) { return p::github_device_start(env); }},
      {"github_sign_out", [env](AppHandle&, Args) { return p::github_sign_out(env); }},
  };
  for (const auto& [name, body] : bodies) {
    if (auto bound = app.bindings.bind_async(name, body); !bound) return bound;
  }
  return app.bindings.bind_sync(
      "github_device_cancel", [env](AppHandle&, const Args&) { return p::github_device_cancel(env); });
}

}  // namespace aviary::commands
