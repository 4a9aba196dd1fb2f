#include "providers/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/query.hpp>
#include <asio/system_executor.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.h"

namespace aviary::http {

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A line break or NUL in a header would let a value start a header of its own.
bool safe_header_text(const std::string& s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

struct Sink {
  std::string body;
  bool read_body = true;
  bool follow_redirects = false;
  bool stopped_at_body = false;
  long block_status = 0;  // of the header block being read
  long final_status = 0;  // set when the transfer stopped after the final header block
  bool too_large = false;
  std::size_t max_bytes = kMaxBodyBytes;
  const std::atomic<bool>* abort = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (!sink->read_body) {
    sink->stopped_at_body = true;
    return 0;
  }
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

// "HTTP/1.1 200 OK", "HTTP/2 503": the code, else 0.
long status_of_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return 0;
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 4) return 0;
  long code = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// Without the body, the answer ends at the blank line after the final (non-1xx) header block: a
// server may send its status at once and hold the body back. A redirect that curl follows is not
// final.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (const long code = status_of_line(line); code != 0) {
    sink->block_status = code;
    return n;
  }
  if (sink->read_body || (line != "\r\n" && line != "\n")) return n;
  const long code = sink->block_status;
  const bool followed = sink->follow_redirects && code >= 300 && code < 400;
  if (code < 200 || followed) return n;
  sink->final_status = code;
  sink->stopped_at_body = true;
  return 0;  // makes curl stop with a write error
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* sink = static_cast<const Sink*>(user);
  return sink->abort != nullptr && sink->abort->load() ? 1 : 0;
}

Failure classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return Failure::could_not_connect;
    default:
      return Failure::other;
  }
}

Response failed(Failure f, std::string description) {
  Response r;
  r.failure = f;
  r.description = std::move(description);
  return r;
}

// Adds one header line; false when the list could not grow.
bool append_header(std::unique_ptr<curl_slist, ListFree>& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One part of a parsed address; empty when it has none.
std::string url_part(CURLU* u, CURLUPart part, bool* present = nullptr) {
  char* text = nullptr;
  const CURLUcode rc = curl_url_get(u, part, &text, 0);
  if (present != nullptr) *present = rc == CURLUE_OK;
  std::string out = rc == CURLUE_OK && text != nullptr ? text : "";
  curl_free(text);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  bool user = false;
  bool password = false;
  parts.scheme = url_part(u.get(), CURLUPART_SCHEME);
  parts.host = url_part(u.get(), CURLUPART_HOST);
  (void)url_part(u.get(), CURLUPART_USER, &user);
  (void)url_part(u.get(), CURLUPART_PASSWORD, &password);
  parts.user_info = user || password;
  parts.url = url_part(u.get(), CURLUPART_URL);
  if (parts.scheme.empty() || parts.host.empty() || parts.url.empty()) return std::nullopt;
  return parts;
}

Response perform(const Request& request, const std::atomic<bool>* abort) {
  global_init_once();
  const Response not_started = failed(Failure::could_not_start, "could not create the HTTP client");
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return not_started;

  std::unique_ptr<curl_slist, ListFree> headers;
  for (const auto& [name, value] : request.headers) {
    if (!safe_header_text(name) || !safe_header_text(value)) {
      return failed(Failure::could_not_start, "a request header holds a line break");
    }
    if (!append_header(headers, name + ": " + value)) return not_started;
  }
  if (request.authorization) {
    if (!safe_header_text(*request.authorization)) {
      return failed(Failure::could_not_start, "a request header holds a line break");
    }
    if (!append_header(headers, "Authorization: " + *request.authorization)) return not_started;
  }
  // curl's own "Expect: 100-continue" would stall small POSTs against some servers.
  if (!append_header(headers, "Expect:")) return not_started;

  Sink sink;
  sink.abort = abort;
  sink.read_body = request.read_body;
  sink.follow_redirects = request.follow_redirects;
  sink.max_bytes = request.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  const long limit_ms = static_cast<long>(request.timeout.count());
  const bool post = request.method == "POST";

  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption o, auto v) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, o, v);
  };
  opt(CURLOPT_URL, request.url.c_str());
  // Production hosts are https; plain http only reaches the loopback peers of the tests.
  opt(CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  opt(CURLOPT_HTTPHEADER, headers.get());
  opt(CURLOPT_TIMEOUT_MS, limit_ms);
  opt(CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  opt(CURLOPT_NOSIGNAL, 1L);
  // Judged on curl's own reading of the address: a prefix would let "https://127.0.0.1:x@host/"
  // through, whose host is not the loopback one.
  const auto parts = request.self_signed_loopback ? parse_url(request.url) : std::nullopt;
  const bool unchecked_peer =
      parts && parts->scheme == "https" && parts->host == "127.0.0.1" && !parts->user_info;
  opt(CURLOPT_SSL_VERIFYPEER, unchecked_peer ? 0L : 1L);
  opt(CURLOPT_SSL_VERIFYHOST, unchecked_peer ? 0L : 2L);
  opt(CURLOPT_VERBOSE, 0L);
  opt(CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  opt(CURLOPT_ERRORBUFFER, error_text);
  opt(CURLOPT_WRITEFUNCTION, on_body);
  opt(CURLOPT_WRITEDATA, &sink);
  opt(CURLOPT_HEADERFUNCTION, on_header);
  opt(CURLOPT_HEADERDATA, &sink);
  opt(CURLOPT_NOPROGRESS, 0L);
  opt(CURLOPT_XFERINFOFUNCTION, on_progress);
  opt(CURLOPT_XFERINFODATA, &sink);
  if (request.follow_redirects) {
    opt(CURLOPT_FOLLOWLOCATION, 1L);
    opt(CURLOPT_MAXREDIRS, 5L);
    opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    opt(CURLOPT_UNRESTRICTED_AUTH, 0L);  // credentials never follow to another host
  } else {
    opt(CURLOPT_FOLLOWLOCATION, 0L);
  }
  // curl reads the body during the transfer, from the request itself.
  static const std::string no_body;
  const std::string* body = request.body ? &*request.body : &no_body;
  if (post) {
    opt(CURLOPT_POST, 1L);
    opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    opt(CURLOPT_POSTFIELDS, body->c_str());
  } else {
    opt(CURLOPT_HTTPGET, 1L);
  }
  if (set != CURLE_OK) return failed(Failure::could_not_start, "could not set up the HTTP client");

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.stopped_at_body)) {
    if (sink.too_large) return failed(Failure::other, "the answer is too large");
    if (rc == CURLE_ABORTED_BY_CALLBACK) return failed(Failure::other, "the request was cancelled");
    return failed(classify(rc),
                  error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc));
  }
  Response r;
  (void)curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  if (sink.final_status != 0) r.status = sink.final_status;
  r.body = std::move(sink.body);
  return r;
}

namespace {

// The channel runs on the system executor, not the caller's: the request thread may outlive a
// cancelled wait, and with it the caller's io_context.
struct Pending {
  Pending() : done(asio::system_executor(), 1) {}
  std::mutex mutex;
  std::optional<Response> response;
  std::atomic<bool> abort{false};
  rt::Signal done;
};

// The waits still open on one io_context. A wait's completion runs on the caller's executor, so a
// request thread that finishes after that io_context is gone must find no waiter left: when the
// io_context shuts down, its open waits are cancelled while it can still take (and discard) them.
class OpenWaits : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  struct Set {
    std::mutex mutex;
    bool closed = false;
    std::unordered_map<Pending*, std::weak_ptr<Pending>> open;
  };

  explicit OpenWaits(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), set_(std::make_shared<Set>()) {}

  // Shared, not owned: a wait's frame and its request thread may outlive this service.
  std::shared_ptr<Set> set() const { return set_; }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<Pending>> open;
    {
      std::lock_guard lock(set_->mutex);
      set_->closed = true;
      for (auto& [key, weak] : set_->open) {
        if (auto p = weak.lock()) open.push_back(std::move(p));
      }
      set_->open.clear();
    }
    // Outside the lock: a cancelled wait may be destroyed at once, and its guard takes the lock.
    for (auto& p : open) p->done.cancel();
  }

  std::shared_ptr<Set> set_;
};

// Keeps one wait listed while its coroutine waits.
class OpenWait {
 public:
  OpenWait(std::shared_ptr<OpenWaits::Set> set, const std::shared_ptr<Pending>& pending)
      : set_(std::move(set)), key_(pending.get()) {
    std::lock_guard lock(set_->mutex);
    listed_ = !set_->closed;
    if (listed_) set_->open.emplace(key_, pending);
  }
  ~OpenWait() {
    std::lock_guard lock(set_->mutex);
    set_->open.erase(key_);
  }
  OpenWait(const OpenWait&) = delete;
  OpenWait& operator=(const OpenWait&) = delete;
  bool listed() const { return listed_; }

 private:
  std::shared_ptr<OpenWaits::Set> set_;
  Pending* key_;
  bool listed_ = false;
};

std::atomic<std::size_t> g_running{0};

}  // namespace

std::size_t request_threads_running() { return g_running.load(); }

asio::awaitable<Response> send(Request request) {
  auto pending = std::make_shared<Pending>();
  const auto ex = co_await asio::this_coro::executor;
  auto waits = asio::use_service<OpenWaits>(asio::query(ex, asio::execution::context)).set();
  OpenWait wait(waits, pending);
  if (!wait.listed()) co_return failed(Failure::other, "the request was cancelled");
  try {
    // The thread owns its copy of the request and a share of the state: it may outlive a
    // cancelled wait, never the other way round.
    g_running.fetch_add(1);
    rt::start_named_thread("http", [pending, waits, request = std::move(request)] {
      Response r = perform(request, &pending->abort);
      {
        std::lock_guard lock(pending->mutex);
        pending->response = std::move(r);
      }
      {
        // Waking the caller posts to its io_context and lets go of that io_context's work only
        // afterwards; its shutdown takes this lock, so it cannot be torn down in between.
        std::lock_guard lock(waits->mutex);
        if (!waits->closed) pending->done.try_send(asio::error_code{}, 0);
      }
      g_running.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    g_running.fetch_sub(1);
    co_return failed(Failure::could_not_start, "could not start a request thread");
  }
  auto [ec, unused] =
      co_await pending->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  (void)unused;
  std::lock_guard lock(pending->mutex);
  if (ec || !pending->response) {
    pending->abort = true;
    co_return failed(Failure::other, "the request was cancelled");
  }
  co_return std::move(*pending->response);
}

}  // namespace aviary::http
