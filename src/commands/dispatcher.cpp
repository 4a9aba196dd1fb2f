#include "commands/dispatcher.h"

#include <exception>
#include <utility>

#include "commands/app.h"
#include "commands/table.h"
#include "errreport/recorder.h"
#include "runtime/runtime.h"

namespace aviary::commands {

namespace {

Answer to_answer(Result<std::string> result) {
  if (!result) return Answer{false, result.error()};
  return Answer{true, std::move(*result)};
}

// A body that throws still answers, once, with what it threw.
Answer run_sync(AppHandle& app, std::size_t row_index, const std::string& payload) {
  const CommandRow& row = COMMANDS[row_index];
  try {
    auto args = read_args(row.name, row.args, payload);
    if (!args) return Answer{false, args.error()};
    if (row.sync != nullptr) return to_answer(row.sync(app, *args));
    if (const SyncBody* bound = app.bindings.sync_body(row_index)) {
      return to_answer((*bound)(app, *args));
    }
    return Answer{false, unbound_text(row.name)};
  } catch (const std::exception& e) {
    return Answer{false, std::string(row.name) + " failed: " + e.what()};
  }
}

asio::awaitable<void> run_async(AppHandle& app, std::size_t row_index, std::string payload,
                                Reply reply) {
  const CommandRow& row = COMMANDS[row_index];
  Answer answer;
  try {
    // Read inside the task: an argument error, too, arrives as a later rejection.
    auto args = read_args(row.name, row.args, payload);
    if (!args) {
      answer = Answer{false, args.error()};
    } else if (row.async != nullptr) {
      answer = to_answer(co_await row.async(app, std::move(*args)));
    } else if (const AsyncBody* bound = app.bindings.async_body(row_index)) {
      answer = to_answer(co_await (*bound)(app, std::move(*args)));
    } else {
      answer = Answer{false, unbound_text(row.name)};
    }
  } catch (const std::exception& e) {
    answer = Answer{false, std::string(row.name) + " failed: " + e.what()};
  }
  reply(std::move(answer));
}

}  // namespace

bool dispatch(AppHandle& app, Call call, Reply reply) {
  auto row = find_command(call.name);
  if (!row) return false;
  if (COMMANDS[*row].mode == Mode::sync) {
    reply(run_sync(app, *row, call.args_json));
    return true;
  }
  if (app.runtime == nullptr) {
    reply(Answer{false, "the asynchronous runtime is not running"});
    return true;
  }
  // Nobody joins the task: it owns the call and answers it.
  rt::spawn_detached(app.runtime->executor(),
                     run_async(app, *row, std::move(call.args_json), std::move(reply)));
  return true;
}

Result<void> Bindings::bind_sync(std::string_view name, SyncBody body) {
  auto row = find_command(name);
  if (!row) return err("no command " + std::string(name));
  if (COMMANDS[*row].mode != Mode::sync) return err(std::string(name) + " is asynchronous");
  sync_[*row] = std::move(body);
  return {};
}

Result<void> Bindings::bind_async(std::string_view name, AsyncBody body) {
  auto row = find_command(name);
  if (!row) return err("no command " + std::string(name));
  if (COMMANDS[*row].mode != Mode::async) return err(std::string(name) + " is synchronous");
  async_[*row] = std::move(body);
  return {};
}

const SyncBody* Bindings::sync_body(std::size_t row) const {
  return row < sync_.size() && sync_[row] ? &sync_[row] : nullptr;
}

const AsyncBody* Bindings::async_body(std::size_t row) const {
  return row < async_.size() && async_[row] ? &async_[row] : nullptr;
}

ErrorRecorder default_error_recorder() {
  return [](std::string_view kind, std::string_view message, std::string_view stack,
            std::optional<std::string> place) {
    errreport::note_error(kind, message, stack, std::move(place));
  };
}

}  // namespace aviary::commands
