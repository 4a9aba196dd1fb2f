/*
 * Maps a phone's id to its keyring entry and deletes that entry; an id that cannot name one ends
 * the deletion before the keyring is touched.
 */
#include "phone/phone_secret.h"

#include "providers/keystore.h"

namespace aviary::phone {

std::optional<PhoneSecretEntry> phone_secret_entry(std::string_view id) {
  if (id.find('\0') != std::string_view::npos) return std::nullopt;
  return PhoneSecretEntry{providers::widen_service_name("Brimwick Phone"), std::string(id)};
}

void forget_phone_secret(platform::Secrets& secrets, std::string_view id) {
  auto entry = phone_secret_entry(id);
  if (!entry) return;
  (void)secrets.remove(entry->service, entry->account);
}

}  // namespace aviary::phone
