#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/process.h"
#include "util/json_write.h"
#include "util/result.h"

// The Kiro reader: runs `kiro-cli chat --no-interactive /usage --v2` and reads the printed text.
namespace aviary::providers {

inline constexpr std::string_view kKiroNotInstalled = "Kiro CLI is not installed";

// ~/.local/bin/kiro-cli, then kiro-cli on PATH.
std::optional<std::string> find_kiro_cli();

// The first year whose <month>/<day> at 00:00 UTC lies strictly after `now_ms`; years in which
// the date does not exist are skipped. Unix ms of that instant.
std::optional<std::int64_t> find_year_with_date_after(unsigned month, unsigned day,
                                                      std::span<const int> years,
                                                      std::int64_t now_ms);

// The answer object of the nine keys from the program's output, or one of the reader's texts.
Result<json::Json> read_kiro_output(std::string_view out, std::string_view err,
                                    std::int64_t now_ms);

// Finds and runs the program (again without --v2 when it does not know the flag) and reads it.
asio::awaitable<Result<json::Json>> fetch_kiro_usage(
    std::int64_t now_ms, platform::Processes& processes = platform::system_processes());

}  // namespace aviary::providers
