/*
 * Builds one push message as JSON and posts it to the ntfy root. ntfy_send checks the topic first,
 * so a bad one costs no request, then waits for the client without asking for the answer's body.
 * Both a failed transfer and a status from 400 to 599 become errors.
 */
#include "phone/ntfy.h"

#include <cstdlib>

#include "providers/http.h"
#include "util/json_write.h"

#ifndef AVIARY_NTFY_ROOT
#error "AVIARY_NTFY_ROOT must name the ntfy service's root"
#endif

namespace aviary::phone {

std::string ntfy_root() {
#ifdef AVIARY_TEST_API_OVERRIDE
  // Builds made for end-to-end tests only.
  if (const char* root = std::getenv("AVIARY_TEST_NTFY_ROOT"); root != nullptr && *root != '\0') {
    return root;
  }
#endif
  return AVIARY_NTFY_ROOT;
}

bool ntfy_topic_is_valid(std::string_view topic) {
  if (topic.empty()) return false;
  for (const char c : topic) {
    // Spelled-out ASCII ranges do not depend on the locale, and the UTF-8 bytes of a letter such
    // as é (C3 A9) fall outside them.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string ntfy_body(std::string_view topic, std::string_view title, std::string_view message) {
  json::Json body = json::Json::object();
  body["topic"] = std::string(topic);
  body["title"] = std::string(title);
  body["message"] = std::string(message);
  return json::write(body);
}

// The strings are taken by value so that they live in the coroutine's frame across the suspension.
asio::awaitable<Result<std::string>> ntfy_send(std::string root, std::string topic,
                                               std::string title, std::string message,
                                               std::chrono::milliseconds timeout) {
  if (!ntfy_topic_is_valid(topic)) co_return err("invalid topic");
  http::Request request;
  request.method = "POST";
  request.url = std::move(root);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = ntfy_body(topic, title, message);
  request.timeout = timeout;
  request.read_body = false;
  http::Response answer = co_await http::send(std::move(request));
  if (!answer.ok()) co_return err(answer.description);
  // A status of 302 that reaches this point counts as success, 404 as an error.
  if (answer.status >= 400 && answer.status <= 599) {
    co_return err("the ntfy service answered with HTTP status " + std::to_string(answer.status));
  }
  co_return std::string("null");
}

}  // namespace aviary::phone
