#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "commands/app.h"
#include "commands/args.h"
#include "engine/cards.h"
#include "util/result.h"

// The commands that drive the usage engine: run a cycle, demo mode and detection.
namespace aviary::commands {

asio::awaitable<Result<std::string>> cmd_ready(AppHandle& app, Args args);
asio::awaitable<Result<std::string>> cmd_refresh(AppHandle& app, Args args);
asio::awaitable<Result<std::string>> cmd_demo_set(AppHandle& app, Args args);
asio::awaitable<Result<std::string>> cmd_providers_detect(AppHandle& app, Args args);
Result<std::string> cmd_providers_state(AppHandle& app, const Args& args);

// The cards as providers_detect answers them: detected where found or read, and the state of a
// card without reading or error told by the detection pass. The shared list is not touched.
std::vector<engine::SourceCard> with_detection(std::vector<engine::SourceCard> cards,
                                               const engine::InstalledFlags& found);

}  // namespace aviary::commands
