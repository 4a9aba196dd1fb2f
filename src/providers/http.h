#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

// The provider clients' HTTP layer over libcurl: one new easy handle per request, a total time
// limit, TLS verification on, no redirects unless asked, and nothing of a request ever logged.
namespace aviary::http {

inline constexpr std::chrono::milliseconds kDefaultTimeout{10'000};
// A larger answer is refused rather than held in memory.
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as the Authorization header. Kept apart so that no diagnostic path ever shows it.
  std::optional<std::string> authorization;
  std::optional<std::string> body;                      // POST only
  std::chrono::milliseconds timeout = kDefaultTimeout;  // connecting, sending and the whole body
  bool follow_redirects = false;  // https only, same-host credentials only, at most 5
  // Local servers with a certificate of their own: the peer's certificate goes unchecked, but
  // only for an address on the IPv4 loopback literal 127.0.0.1; any other URL is checked as ever.
  bool self_signed_loopback = false;
  // False: the answer ends with its status line and headers; its body is never read, and the
  // time limit runs only until the headers are in.
  bool read_body = true;
  // Larger answers fail; only a download of a release package raises it.
  std::size_t max_body_bytes = kMaxBodyBytes;
  // The schemes the request itself may use (curl's list); redirects are https only whatever it is.
  std::string protocols = "http,https";
};

// An address as curl itself reads it, so that a check of it judges what curl will reach.
struct UrlParts {
  std::string scheme;      // lower case
  std::string host;        // curl's normal form (an IPv4 literal in dotted decimal)
  bool user_info = false;  // a user name or password before the host
  std::string url;         // the whole address in curl's normal form: the one to request
};

// None when curl cannot read `url` as an absolute address.
std::optional<UrlParts> parse_url(const std::string& url);

enum class Failure : std::uint8_t {
  none = 0,
  could_not_start,  // the client could not be set up, or a header was unsafe
  timed_out,
  could_not_connect,  // name lookup, connection or TLS handshake
  other,
};

struct Response {
  Failure failure = Failure::none;
  std::string description;  // the client's own words for a failure; never holds a header
  long status = 0;
  std::string body;

  bool ok() const { return failure == Failure::none; }
};

// Blocks for at most the request's timeout. `abort`, when given, is polled and stops the
// transfer (as Failure::other) once it reads true.
Response perform(const Request& request, const std::atomic<bool>* abort = nullptr);

// The same on a short-lived thread of its own, so neither the runtime's workers nor its blocking
// pool wait for the network. A cancelled wait aborts the transfer.
asio::awaitable<Response> send(Request request);

// Request threads of send() still running, also those whose wait was given up.
std::size_t request_threads_running();

}  // namespace aviary::http
