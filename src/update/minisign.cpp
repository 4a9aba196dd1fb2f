/*
 * Checks a package against a minisign signature and public key and returns the trusted comment.
 * Both inputs are first brought to text form, split into lines and decoded. Two Ed25519 checks
 * follow: one over the file or its hash, one over that signature joined with the comment. The
 * comment is returned only after both pass, and its fields can then be picked out by name.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace aviary::update {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
// The trailing space is part of the prefix, so cutting it off leaves exactly the text that was
// signed.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::optional<std::vector<unsigned char>> base64_bytes(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Decoded data is shorter than its base64, so the text's own length is always room enough.
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  // Spaces and line breaks are skipped. With no end pointer given, any other stray character fails
  // the whole decode.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The views point into the text, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// newline adds no empty line, but blank lines in between are kept and count.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A file given as the base64 of itself is decoded first; the text form is used as it is.
std::string file_text(std::string_view given) {
  if (given.find("untrusted comment:") != std::string_view::npos) return std::string(given);
  // A bare key line also decodes, but without the comment marker inside; it is then returned
  // unchanged.
  auto decoded = base64_bytes(given);
  if (!decoded) return std::string(given);
  std::string text(decoded->begin(), decoded->end());
  return text.find("untrusted comment:") != std::string::npos ? text : std::string(given);
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

Result<PublicKey> read_public_key(std::string_view given) {
  const std::string text = file_text(given);
  // The fallback is the whole text; normally the first line that is neither empty nor a comment
  // replaces it.
  std::string_view line = text;
  for (auto l : lines_of(text)) {
    if (!l.empty() && l.rfind("untrusted comment:", 0) != 0) {
      line = l;
      break;
    }
  }
  auto bytes = base64_bytes(line);
  // The layout is a 2-byte tag, an 8-byte key id and a 32-byte key, 42 bytes in all. The size is
  // tested first, so the indexing and copies below stay in bounds.
  if (!bytes || bytes->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return err("the update key is not a minisign public key");
  }
  PublicKey pk;
  std::memcpy(pk.id.data(), bytes->data() + 2, kKeyIdBytes);
  std::memcpy(pk.key.data(), bytes->data() + 2 + kKeyIdBytes, pk.key.size());
  return pk;
}

}  // namespace

Result<std::string> verify_minisign(std::string_view file_bytes, std::string_view signature,
                                    std::string_view public_key) {
  // A repeated call returns 1, so only a negative value is a failure.
  if (sodium_init() < 0) return err("the signature check could not start");
  auto pk = read_public_key(public_key);
  if (!pk) return Error{pk.error()};

  const std::string text = file_text(signature);
  const auto lines = lines_of(text);
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].rfind(kTrustedPrefix, 0) != 0) {
    return err("the package signature is not a minisign signature");
  }
  auto sig = base64_bytes(lines[1]);
  auto global = base64_bytes(lines[3]);
  // 2 + 8 + 64 = 74 bytes for the file signature; the global one is the bare 64.
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return err("the package signature is not a minisign signature");
  }
  // "ED" signs the BLAKE2b hash of the file, "Ed" the file's bytes themselves.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return err("the package signature uses an unknown algorithm");
  // The id only gives a clearer error for the wrong key; the proof is the signature check below.
  if (std::memcmp(sig->data() + 2, pk->id.data(), kKeyIdBytes) != 0) {
    return err("the package was signed with a different key");
  }
  const unsigned char* sig_bytes = sig->data() + 2 + kKeyIdBytes;

  // Declared outside the branch because message may point into it until the check is done.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(file_bytes.data());
  std::size_t message_len = file_bytes.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (crypto_sign_verify_detached(sig_bytes, message, message_len, pk->key.data()) != 0) {
    return err("the package signature does not match the update key");
  }

  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes, without tag and id, followed by the
  // comment. A comment taken from another signature therefore fails.
  std::vector<unsigned char> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  pk->key.data()) != 0) {
    return err("the signature's trusted comment was altered");
  }
  return std::string(comment);
}

std::string comment_field(std::string_view trusted_comment, std::string_view name) {
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    const auto end = rest.find(' ');
    const auto field = rest.substr(0, end);
    // The colon must follow the name directly: "file" finds "app" in "v:2 file:app" but does not
    // match "filename:app". The first match wins, and a missing field and an empty value both give
    // an empty string.
    if (field.size() > name.size() && field.substr(0, name.size()) == name &&
        field[name.size()] == ':') {
      return std::string(field.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace aviary::update
