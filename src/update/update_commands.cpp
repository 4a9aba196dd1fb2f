/*
 * Ties the updater to the app's commands. bind_update_commands registers two handlers, and each
 * call makes an updater from its own copy of the config and runs a fresh check, so installing does
 * not rely on an earlier check_update. Failures and refusals come back as error text, and some are
 * also passed to note_error.
 */
#include "update/update_commands.h"

#include <cstdlib>
#include <utility>

#include "commands/reply.h"
#include "platform/process.h"
#include "runtime/identity.h"
#include "util/json_write.h"

#ifndef AVIARY_UPDATE_ENDPOINT
#error "AVIARY_UPDATE_ENDPOINT must name the release manifest's URL (empty: no updates)"
#endif
#ifndef AVIARY_UPDATE_PUBLIC_KEY
#error "AVIARY_UPDATE_PUBLIC_KEY must hold the minisign public key (empty: no updates)"
#endif

namespace aviary::update {
namespace {

// Without AVIARY_TEST_API_OVERRIDE the environment is not read here, so it cannot change the
// endpoint or the key. In test builds an unset or empty variable falls back to the built-in value.
std::string setting(const char* built_in, [[maybe_unused]] const char* test_variable) {
#ifdef AVIARY_TEST_API_OVERRIDE
  // Builds made for end-to-end tests only: a loopback release server and its test key.
  if (const char* v = std::getenv(test_variable); v != nullptr && *v != '\0') return v;
#endif
  return built_in;
}

}  // namespace

UpdaterConfig build_updater_config(platform::Processes& processes) {
  UpdaterConfig c;
  c.endpoint = setting(AVIARY_UPDATE_ENDPOINT, "AVIARY_TEST_UPDATE_ENDPOINT");
  c.public_key = setting(AVIARY_UPDATE_PUBLIC_KEY, "AVIARY_TEST_UPDATE_KEY");
  c.current_version = identity::kVersion;
  c.install = locate_install(platform::own_executable());
  // Borrowed, not owned: processes must outlive every copy of this config that is still used,
  // including those the bound handlers keep.
  c.processes = &processes;
  return c;
}

asio::awaitable<Result<std::string>> check_update(commands::AppHandle& app, UpdaterConfig config) {
  auto updater = make_updater(std::move(config));
  if (!updater) co_return Error{updater.error()};
  const CheckOutcome outcome = co_await check(*updater);
  // As it stands this is the answer when nothing newer is out: latest null and newer false.
  json::Json reply = {{"current", updater->current_version}, {"latest", nullptr}, {"newer", false}};
  switch (outcome.failure) {
    case CheckFailure::none:
      if (outcome.update) {
        reply["latest"] = outcome.update->version;
        reply["newer"] = true;
        reply["notes"] = outcome.update->notes;
      }
      co_return json::write(reply);
    // A release without a build for this platform is a normal answer, not an error.
    case CheckFailure::no_platform:
      reply["noBuild"] = true;
      co_return json::write(reply);
    case CheckFailure::no_release:
      co_return Error{outcome.text};
    case CheckFailure::other:
      app.note_error("update-check", outcome.text, {}, std::nullopt);
      co_return Error{outcome.text};
  }
  co_return Error{outcome.text};
}

asio::awaitable<Result<std::string>> install_update(commands::AppHandle& app,
                                                    UpdaterConfig config) {
  auto updater = make_updater(std::move(config));
  if (!updater) co_return Error{updater.error()};
  const CheckOutcome outcome = co_await check(*updater);
  if (outcome.failure != CheckFailure::none) co_return Error{outcome.text};
  if (!outcome.update) co_return err("no update");
  // Decided after the check, so the refusal for a system package can name the new version.
  switch (updater->install.kind) {
    case InstallKind::per_user:
      break;
    case InstallKind::system_package:
      co_return err("Version " + outcome.update->version +
                    " is out. This copy came from the system's package manager, which installs "
                    "the update; nothing was changed.");
    case InstallKind::unmanaged:
      co_return err("This copy was not installed with install.sh, so it cannot update itself; "
                    "nothing was changed.");
  }
  auto installed = co_await install_release(*updater, *outcome.update);
  if (!installed) {
    app.note_error("update-install", installed.error(), {}, std::nullopt);
    co_return Error{installed.error()};
  }
  // The "current" link already names the new version by now, so without a shell the install still
  // stands and only the restart is skipped.
  if (app.shell != nullptr) app.shell->restart_into(*installed);
  co_return commands::null_reply();
}

// Each handler keeps its own config and passes a copy per call, so the commands can move from
// their parameter and leave the stored one whole. If the first binding fails, the second is not
// tried.
Result<void> bind_update_commands(commands::AppHandle& app, UpdaterConfig config) {
  if (auto bound = app.bindings.bind_async(
          "check_update",
          [config](commands::AppHandle& a, commands::Args) { return check_update(a, config); });
      !bound) {
    return bound;
  }
  return app.bindings.bind_async(
      "install_update",
      [config](commands::AppHandle& a, commands::Args) { return install_update(a, config); });
}

}  // namespace aviary::update
