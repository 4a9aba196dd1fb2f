#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "util/result.h"

// One push message to an ntfy topic, in ntfy's JSON publishing form. The topic comes from the
// page's call only.
namespace aviary::phone {

inline constexpr std::chrono::milliseconds kNtfyTimeout{10'000};

// The service's root (https, no path): the build's AVIARY_NTFY_ROOT; test builds take
// AVIARY_TEST_NTFY_ROOT from the environment when it is set.
std::string ntfy_root();

// At least one character, each an ASCII letter or digit, a hyphen or an underscore.
bool ntfy_topic_is_valid(std::string_view topic);

// {"message":…,"title":…,"topic":…}, compact.
std::string ntfy_body(std::string_view topic, std::string_view title, std::string_view message);

// One POST to the root itself with the JSON body and its Content-Type, and nothing else. Null on
// any status outside 400 to 599; "invalid topic" before any request; otherwise the client's
// description of what failed. The time limit runs until the answer's headers are in.
asio::awaitable<Result<std::string>> ntfy_send(std::string root, std::string topic,
                                               std::string title, std::string message,
                                               std::chrono::milliseconds timeout = kNtfyTimeout);

}  // namespace aviary::phone
