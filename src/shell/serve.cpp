/*
 * Turns a compressed table entry into the bytes, content type and policy that a request is
 * answered with. serve looks up the key, decompresses the data and picks the type from the
 * extension. For HTML it also replaces the nonce token, builds a policy naming the same nonce and
 * inserts that policy as a meta element. Lookup and decoding failures come back as errors, without
 * partial content.
 */
#include "shell/serve.h"

#include <brotli/decode.h>

#include <array>
#include <cctype>
#include <random>

#include "util/text.h"

namespace aviary::assets {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Escapes for a double-quoted attribute, so the single quotes around policy words such as 'self'
// can stay as they are.
std::string html_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view content_type_for(std::string_view key) {
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Row, 11> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".webp", "image/webp"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".webm", "video/webm"},
      {".m4a", "audio/mp4"},
      {".woff2", "font/woff2"},
  }};
  // The comparison is case-sensitive. Row order does not matter, as no extension here is the tail
  // of another: ".mjs" does not end in ".js".
  for (const auto& row : kTypes) {
    if (ends_with(key, row.ext)) return row.type;
  }
  return "application/octet-stream";
}

Result<std::string> decode_brotli(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return err("brotli decoder unavailable");
  std::string out;
  std::array<unsigned char, 64 * 1024> buffer{};
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass drains up to 64 KiB. All input is handed over at the start, so a request for more
  // input ends the loop and counts as damage, as it does for empty data.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that stops early or carries bytes past its end is damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return err("asset data is damaged");
  return out;
}

std::string fresh_nonce() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::random_device device;
  std::array<unsigned char, 18> bytes{};  // 144 bits: a multiple of 3 needs no padding
  for (auto& b : bytes) b = static_cast<unsigned char>(device());
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes give four characters of 6 bits each: 0, 0, 1 becomes "AAAB", and 18 bytes become
    // 24 characters.
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  return out;
}

std::string page_policy(std::string_view nonce) {
  std::string policy(kPolicy);
  if (nonce.empty()) return policy;
  const std::string_view style = "style-src 'self' 'unsafe-inline'";
  auto at = policy.find(style);
  // The searched text must remain a literal part of kPolicy, because the position is used
  // unchecked. Browsers that know nonces ignore 'unsafe-inline' once a nonce is listed.
  policy.insert(at + style.size(), " 'nonce-" + std::string(nonce) + "'");
  return policy;
}

std::string with_policy_meta(std::string_view html, std::string_view policy) {
  std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + html_attribute(policy) + "\">";
  const std::string lower = text::ascii_lower(html);
  std::size_t at = 0;
  for (std::size_t from = 0; (from = lower.find("<head", from)) != std::string::npos; from += 5) {
    char next = from + 5 < lower.size() ? lower[from + 5] : '\0';
    // The character after the name tells <head> from <header>. For "<head><title>" the insertion
    // point is 6, just past the tag.
    if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
      auto close = lower.find('>', from);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  std::string out(html.substr(0, at));
  out += meta;
  out += html.substr(at);
  return out;
}

Result<Served> serve(const Table& table, std::string_view key,
                     const std::function<std::string()>& make_nonce) {
  const Entry* entry = find(table, key);
  if (entry == nullptr) return err("no asset " + std::string(key));
  auto bytes = decode_brotli(entry->data, entry->size);
  if (!bytes) return err(bytes.error());
  Served out;
  out.content_type = std::string(content_type_for(key));
  out.bytes = std::move(*bytes);
  if (out.content_type == "text/html") {
    std::string nonce;
    // A page without the token keeps an empty nonce, so page_policy returns the plain policy.
    if (out.bytes.find(kNonceToken) != std::string::npos) {
      nonce = make_nonce();
      for (std::size_t at = 0; (at = out.bytes.find(kNonceToken, at)) != std::string::npos;
           at += nonce.size()) {
        out.bytes.replace(at, kNonceToken.size(), nonce);
      }
    }
    // Must follow the replacement, so that the policy and the style element carry the same nonce.
    out.policy = page_policy(nonce);
    out.bytes = with_policy_meta(out.bytes, out.policy);
  }
  return out;
}

}  // namespace aviary::assets
