/*
 * Keeps secrets in the desktop keyring through libsecret's blocking calls, each item addressed by
 * a service and account pair. Reading, writing and removing share one schema, so what was stored
 * under a pair is found again by that pair. Failures arrive as a GError, which is turned into an
 * Error and freed on the way out; a missing item is not a failure.
 */
#include "platform/secrets.h"

#include <libsecret/secret.h>

#include <memory>

#include "util/text.h"

namespace aviary::platform {

namespace {

// Items are found by these two attributes alone; the label is only what keyring managers show.
const SecretSchema* schema() {
  static const SecretSchema* s = secret_schema_new(
      "com.fenwold.brimwick.aviary.Key", SECRET_SCHEMA_NONE, "service",
      SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Takes ownership of `raw`, so the caller must not touch or free it afterwards. A null pointer or
// message gives the fallback text.
Error keyring_error(GError* raw) {
  std::unique_ptr<GError, ErrorFree> e(raw);
  return err(e && e->message ? std::string("keyring: ") + e->message : "keyring unavailable");
}

class SecretService final : public Secrets {
 public:
  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(
        schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr) {
      if (found != nullptr) secret_password_free(found);
      return keyring_error(error);
    }
    // Null without an error means no such item, reported as success with an empty optional; a
    // stored empty string comes back as an optional holding "".
    if (found == nullptr) return std::optional<std::string>{};
    std::string secret(found);
    secret_password_free(found);  // wipes the keyring's copy
    if (!text::is_valid_utf8(secret)) return err("keyring: the secret is not UTF-8 text");
    return std::optional<std::string>{std::move(secret)};
  }

  Result<void> write(const std::string& service, const std::string& account,
                     const std::string& label, const std::string& secret) override {
    GError* error = nullptr;
    // An item with the same service and account is replaced, even if its label differs. The last
    // null ends the attribute list.
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr) return keyring_error(error);
    if (!stored) return err("keyring unavailable");
    return {};
  }

  Result<void> remove(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    // False without an error means there was nothing to remove.
    (void)secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(),
                                     "account", account.c_str(), nullptr);
    if (error != nullptr) return keyring_error(error);
    return {};
  }
};

}  // namespace

Secrets& system_secrets() {
  // Built on the first call, which C++ makes thread-safe, and shared by all callers.
  static SecretService service;
  return service;
}

}  // namespace aviary::platform
