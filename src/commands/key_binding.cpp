#include "commands/key_binding.h"

#include <utility>

#include "providers/key_commands.h"
#include "runtime/runtime.h"

namespace aviary::commands {

namespace {

providers::KeyCommandEnv key_env(AppHandle& app, providers::Keystore& keystore) {
  providers::KeyCommandEnv env;
  env.keystore = &keystore;
  env.blocking = &app.runtime->blocking_pool();
  env.clock = app.clock;
  env.data_dir = app.data_dir;
  EngineControl* engine = app.engine;
  env.clear_source = [engine](std::size_t source) { engine->clear_source(source); };
  env.detect_sources = [engine] { (void)engine->detect_sources(); };
  env.spawn_refresh = [engine] { engine->spawn_refresh(); };
  return env;
}

}  // namespace

Result<void> bind_key_commands(AppHandle& app, providers::Keystore& keystore) {
  namespace p = providers;
  // Plain lambdas that hand copies to the coroutines, so nothing awaits on a closure's captures.
  const p::KeyCommandEnv env = key_env(app, keystore);
  const std::pair<const char*, AsyncBody> bodies[] = {
      {"manus_key_state", [env](AppHandle&, Args) { return p::manus_key_state(env); }},
      {"manus_key_save",
       [env](AppHandle&, Args a) { return p::manus_key_save(env, a.text("key")); }},
      {"manus_key_remove", [env](AppHandle&, Args) { return p::manus_key_remove(env); }},
      {"provider_key_state",
       [env](AppHandle&, Args a) { return p::provider_key_state(env, a.text("id")); }},
      {"provider_key_save",
       [env](AppHandle&, Args a) {
         return p::provider_key_save(env, a.text("id"), a.text("key"));
       }},
      {"provider_key_remove",
       [env](AppHandle&, Args a) { return p::provider_key_remove(env, a.text("id")); }},
  };
  for (const auto& [name, body] : bodies) {
    if (auto bound = app.bindings.bind_async(name, body); !bound) return bound;
  }
  return {};
}

}  // namespace aviary::commands
