#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/asset_table.h"
#include "util/result.h"

// How one embedded asset is answered: decoded, typed, and for pages with the content security
// policy put in front of everything else in <head>. This web view cannot send response headers
// from a scheme handler, so the policy travels as a meta element that the page cannot leave out.
namespace aviary::assets {

// No script-src of its own: scripts fall under default-src, and no page has an inline script.
inline constexpr std::string_view kPolicy =
    "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// Stands in strip.html's inline style element; replaced by a fresh value on every serve.
inline constexpr std::string_view kNonceToken = "__AVIARY_STYLE_NONCE__";

struct Served {
  std::string bytes;
  std::string content_type;
  std::string policy;  // empty for everything but pages
};

// "text/html", "text/javascript", ... by the key's extension; application/octet-stream else.
std::string_view content_type_for(std::string_view key);

Result<std::string> decode_brotli(const unsigned char* data, std::size_t size);

// 128 random bits as base64.
std::string fresh_nonce();

// The policy text, with a nonce source for style-src when `nonce` is not empty.
std::string page_policy(std::string_view nonce);

// Puts the policy's meta element right after the opening <head> tag (or first, without one).
std::string with_policy_meta(std::string_view html, std::string_view policy);

// Looks the key up (exact), decodes it, and for a page swaps the nonce token and adds the policy.
Result<Served> serve(const Table& table, std::string_view key,
                     const std::function<std::string()>& make_nonce = fresh_nonce);

}  // namespace aviary::assets
