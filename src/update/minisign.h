#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

// Checks of minisign signatures with libsodium: Ed25519 over the file ("Ed") or over its
// BLAKE2b-512 ("ED"), then the global signature over the signature and its trusted comment.
namespace aviary::update {

// `public_key` is the key file (its comment line and key line), the base64 of that file, or the
// key line alone. `signature` is the signature file, or its base64. The answer is the verified
// trusted comment.
Result<std::string> verify_minisign(std::string_view file_bytes, std::string_view signature,
                                    std::string_view public_key);

// The value of "name:value" among the trusted comment's space-separated fields.
std::string comment_field(std::string_view trusted_comment, std::string_view name);

}  // namespace aviary::update
