/*
 * Answers the page's phone commands from the phone store and the keyring, and binds them by name.
 * The state and pairing commands are synchronous; unpairing goes to the blocking pool, as it waits
 * on the file and the keyring, and ntfy_send runs as a coroutine. An unpairing loads and rewrites
 * the store under the file lock, then, if that succeeded, has the phone's secret deleted, and last
 * emits the phone event.
 */
#include "phone/phone_commands.h"

#include <algorithm>
#include <utility>

#include "phone/ntfy.h"
#include "phone/phone_secret.h"
#include "platform/poll_log.h"
#include "runtime/runtime.h"
#include "util/files.h"
#include "util/json_write.h"

namespace aviary::phone {

namespace {

using commands::AppHandle;
using commands::Args;

// Only reported to the page; phone_state_text lists every phone in the store, also when there are
// more.
constexpr int kMaxPhones = 5;

void log_line(const AppHandle& app, std::string_view line) {
  if (app.paths != nullptr && app.clock != nullptr) {
    platform::poll_log(*app.paths, *app.clock, line);
  } else {
    platform::poll_log(line);
  }
}

// done also covers an id that was not in the store.
enum class Removal : std::uint8_t { done, store_unreadable, write_failed };

// Under the file lock; the store is written only when a phone was removed.
Removal remove_from_store(const AppHandle& app, const std::string& id) {
  // Held from the load to the write, so that no other holder of the lock can change the file in
  // between and have its change overwritten.
  std::lock_guard lock(phone_file_lock());
  PhoneLoad load = load_phone_store(app.data_dir);
  if (load.state == StoreFile::unreadable) {
    if (!load.bytes.empty()) {
      auto kept = files::keep_aside(app.data_dir / "phone.json.bad", load.bytes);
      if (kept && *kept) log_line(app, "phone.json was not readable; kept as phone.json.bad");
      if (!kept) {
        log_line(app, "phone.json was not readable and could not be kept aside: " + kept.error());
      }
    }
    // Without the reason: a decoder's text may quote the file's values.
    log_line(app, "phone: not unpaired, phone.json is not readable");
    return Removal::store_unreadable;
  }
  auto& phones = load.store.phones;
  // Drops every record with this id, duplicates included. With none found the file stays untouched
  // and the result is still done, so unpair_phone goes on to delete a secret left behind under
  // that id.
  const auto removed = std::erase_if(phones, [&](const StoredPhone& p) { return p.id == id; });
  if (removed == 0) return Removal::done;
  if (auto written = write_phone_store(app.data_dir, load.store); !written) {
    log_line(app, "phone: not unpaired, " + written.error());
    return Removal::write_failed;
  }
  return Removal::done;
}

// id is a by-value parameter, so it lives in the coroutine's frame and the lambda's reference to
// it holds until the pool has finished. app and secrets are bare pointers and must outlive the
// task.
asio::awaitable<Result<std::string>> unpair_task(AppHandle* app, platform::Secrets* secrets,
                                                 std::string id) {
  // By reference: g++ 12 mishandles a lambda that owns memory inside a coroutine frame.
  auto reply = co_await rt::on_blocking(app->runtime->blocking_pool(), [app, secrets, &id] {
    return unpair_phone(*app, *secrets, id);
  });
  co_return reply;
}

Result<std::string> phone_state_command(AppHandle& app, const Args&) {
  return phone_state_text(read_phone_store(app.data_dir));
}

Result<std::string> pair_start(AppHandle&, const Args&) { return err("unavailable"); }

Result<std::string> pair_cancel(AppHandle&, const Args&) { return std::string("null"); }

Result<std::string> pair_confirm(AppHandle&, const Args& args) {
  // No pairing is ever pending here.
  if (args.boolean("matches")) return err("nothing to confirm");
  return std::string("null");
}

}  // namespace

std::string phone_state_text(const Stored& store) {
  json::Json phones = json::Json::array();
  for (const StoredPhone& p : store.phones) {
    json::Json item = json::Json::object();
    item["device"] = p.device;
    item["id"] = p.id;
    // Both arms are made Json because the conditional needs one common type.
    item["lastSent"] = p.last_ok ? json::Json(*p.last_ok) : json::Json(nullptr);
    item["nextTry"] = nullptr;
    item["pairedAt"] = p.paired_at;
    item["problem"] = nullptr;
    item["words"] = p.words;
    phones.push_back(std::move(item));
  }
  json::Json reply = json::Json::object();
  reply["available"] = false;
  reply["max"] = kMaxPhones;
  reply["pairing"] = nullptr;
  reply["phones"] = std::move(phones);
  reply["removedByPhone"] = false;
  return json::write(reply);
}

Result<std::string> unpair_phone(const AppHandle& app, platform::Secrets& secrets,
                                 const std::string& id) {
  const Removal removal = remove_from_store(app, id);
  // The key goes only with the record: a phone still listed keeps its secret.
  if (removal == Removal::done) {
    forget_phone_secret(secrets, id);
    log_line(app, "phone: unpaired here (relay told: false)");
  }
  // Emitted whatever the removal's result.
  emit_phone_event(app.events);
  return std::string("false");
}

Result<void> bind_phone_commands(AppHandle& app, PhoneEnv env) {
  const std::pair<const char*, commands::SyncBody> sync_bodies[] = {
      {"phone_state", phone_state_command},
      {"phone_pair_start", pair_start},
      {"phone_pair_cancel", pair_cancel},
      {"phone_pair_confirm", pair_confirm},
  };
  for (const auto& [name, body] : sync_bodies) {
    if (auto bound = app.bindings.bind_sync(name, body); !bound) return bound;
  }
  // The phone_unpair lambda keeps this bare pointer, so a Secrets given in env must live as long
  // as the binding.
  platform::Secrets* secrets = env.secrets != nullptr ? env.secrets : &platform::system_secrets();
  const std::string root = env.ntfy_root;
  const std::pair<const char*, commands::AsyncBody> async_bodies[] = {
      {"phone_unpair",
       [secrets](AppHandle& a, Args args) { return unpair_task(&a, secrets, args.text("id")); }},
      {"ntfy_send",
       [root](AppHandle&, Args args) {
         // args ends with this plain lambda, but the awaitable owns its strings, since ntfy_send
         // takes them by value.
         return ntfy_send(root, args.text("topic"), args.text("title"), args.text("message"));
       }},
  };
  for (const auto& [name, body] : async_bodies) {
    if (auto bound = app.bindings.bind_async(name, body); !bound) return bound;
  }
  return {};
}

}  // namespace aviary::phone
