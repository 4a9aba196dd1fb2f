/*
 * Keeps settings.json and history.jsonl in the data folder and passes switches on to the engine.
 * Whole files are replaced atomically, while history grows by appended lines that a crash may
 * tear, so the history reader filters what an append may have left behind. Writing settings and
 * appending first obtain the folder through data_folder; reading history treats a missing folder
 * or file as empty. The visibility command joins both halves: it saves the document first and
 * changes the engine only once that has worked.
 */
#include "commands/settings_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "commands/reply.h"
#include "engine/settings.h"
#include "engine/sources.h"
#include "platform/data_folder.h"
#include "platform/notifier.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/text.h"

namespace aviary::commands {

namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return std::system_category().message(error); }

// The data folder, created with its parents. Without a home there is none, and the files are not
// written into the current folder instead.
Result<fs::path> data_folder(const AppHandle& app) {
  if (app.data_dir.empty()) return err("no data folder: the home folder is not known");
  platform::make_data_dir(app.data_dir);
  std::error_code ec;
  if (!fs::is_directory(app.data_dir, ec)) {
    return err("could not create the data folder: " +
               (ec ? ec.message() : std::string("something else is in its place")));
  }
  return app.data_dir;
}

Result<void> write_settings(const fs::path& folder, std::string_view text) {
  return files::replace_atomically(folder / "settings.json", text);
}

}  // namespace

Result<std::string> cmd_ack(AppHandle& app, const Args& args) {
  app.engine->store_last_ack(args.integer("at"));
  return null_reply();
}

Result<std::string> cmd_settings_read(AppHandle& app, const Args&) {
  return text_reply(platform::read_settings_text(app.data_dir));
}

Result<std::string> cmd_settings_write(AppHandle& app, const Args& args) {
  const std::string& text = args.text("text");
  // Parsing is only a check: the caller's text is stored as it came, formatting included, and a
  // text that does not parse leaves the file untouched.
  if (auto parsed = json::parse(text); !parsed) return err(parsed.error());
  auto folder = data_folder(app);
  if (!folder) return err(folder.error());
  if (auto written = write_settings(*folder, text); !written) return err(written.error());
  return null_reply();
}

std::string readable_history(std::string_view text) {
  std::string kept;
  // The spare byte covers the line feed added to an unterminated last line.
  kept.reserve(text.size() + 1);
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const bool complete = nl != std::string_view::npos;
    std::string_view line = complete ? text.substr(0, nl) : text;
    // The line leaves the input before any skip, so each pass shortens the text and the loop ends.
    text.remove_prefix(complete ? nl + 1 : text.size());
    if (!text::is_valid_utf8(line)) continue;
    // A last line without its line feed is kept only when it is whole: a crash cuts a JSON value
    // short, so what still parses was written in full.
    if (!complete && !json::parse(line)) continue;
    // Given one full line and then the tail {"b": the result holds the first line alone; with the
    // tail {"b":2} it holds both, each with a line feed.
    kept.append(line).push_back('\n');
  }
  return kept;
}

Result<std::string> cmd_history_read(AppHandle& app, const Args&) {
  if (app.data_dir.empty()) return text_reply("");
  auto bytes = files::read_all(app.data_dir / "history.jsonl");
  // A file that cannot be read, such as one not created yet, answers as empty history, not as an
  // error.
  if (!bytes) return text_reply("");
  return text_reply(readable_history(*bytes));
}

Result<std::string> cmd_history_replace(AppHandle& app, const Args& args) {
  if (app.data_dir.empty()) return err("no data folder: the home folder is not known");
  auto written = files::replace_atomically(app.data_dir / "history.jsonl", args.text("text"));
  if (!written) return err(written.error());
  return null_reply();
}

Result<void> append_line(const fs::path& file, std::string_view text) {
  auto opened = files::open_append(file);
  if (!opened) return Error{opened.error()};
  const int fd = *opened;
  struct stat st {};
  if (::fstat(fd, &st) != 0) st.st_size = 0;
  std::string buf;
  buf.reserve(text.size() + 2);
  // Starting from a line feed means that an empty file, an unknown size or a failed pread adds no
  // leading one.
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) {
    last = '\n';
  }
  if (last != '\n') buf.push_back('\n');
  buf.append(text);
  buf.push_back('\n');
  // One write call, so that a crash leaves at most one torn line at the end, which the reader
  // skips and the next append steps past.
  ssize_t n = 0;
  do {
    n = ::write(fd, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  // A short write sets no errno, so it is reported as EIO: 40 of 50 bytes written counts as a
  // failure even though those 40 are in the file.
  int error = n < 0 ? errno : (static_cast<std::size_t>(n) != buf.size() ? EIO : 0);
  // An earlier write error wins over one from close. EINTR is ignored, as Linux has already
  // released the descriptor by then and a second close could hit another file's.
  if (::close(fd) != 0 && errno != EINTR && error == 0) error = errno;
  if (error != 0) return err("could not write " + file.filename().string() + ": " + reason(error));
  return {};
}

Result<std::string> cmd_history_append(AppHandle& app, const Args& args) {
  auto folder = data_folder(app);
  if (!folder) return err(folder.error());
  if (auto appended = append_line(*folder / "history.jsonl", args.text("line")); !appended) {
    return err(appended.error());
  }
  return null_reply();
}

Result<std::string> cmd_notify(AppHandle& app, const Args& args) {
  // The answer never waits for the server; a failure it reports later is recorded then.
  auto record = [&app](const std::string& why) { app.note_error("notify", why, {}, std::nullopt); };
  if (app.notifier == nullptr) {
    record("notifications are not available");
  } else {
    // The callback can run after this command has returned and holds app by reference, so app must
    // outlive it.
    app.notifier->notify(args.text("title"), args.text("body"), record);
  }
  return null_reply();
}

Result<std::string> cmd_provider_visibility_set(AppHandle& app, const Args& args) {
  const std::string& id = args.text("id");
  const engine::SourceDef* row = engine::source_by_id(id);
  if (row == nullptr) return err("unknown source");
  const std::string& visibility = args.text("visibility");
  auto parsed_visibility = engine::parse_provider_visibility(visibility);
  if (!parsed_visibility) return err("unknown visibility");
  const bool hide = *parsed_visibility == engine::Visibility::hide;

  auto folder = data_folder(app);
  if (!folder) return err(folder.error());
  auto parsed = json::parse(text::skip_boms(platform::read_settings_text(*folder)));
  json::Json doc = json::Json::object();
  if (parsed && parsed->is_object()) {
    doc = std::move(*parsed);
  } else if (parsed) {
    // Valid JSON of another kind: the page's document, not ours to drop without a copy.
    auto kept = files::copy_over(*folder / "settings.json", *folder / "settings.json.bad");
    if (!kept)
      return err("settings.json is not an object and could not be kept aside: " + kept.error());
  }
  auto providers = doc.find("providers");
  // Only a missing or non-object providers entry is replaced; the document's other keys are
  // carried over.
  if (providers == doc.end() || !providers->is_object()) doc["providers"] = json::Json::object();
  doc["providers"][id] = visibility;
  // Grok's choice is mirrored in a top-level flag: hide stores false, any other visibility true.
  if (row->index == engine::kGrok) doc["grok"] = !hide;

  if (auto written = write_settings(*folder, json::write(doc)); !written) {
    return err(written.error());
  }
  // Sources without retry delays are neither cleared nor forced here.
  if (!row->retry_delays_ms.empty()) {
    if (hide) {
      app.engine->clear_source(row->index);
    } else {
      app.engine->force_source(row->index);
    }
  }
  if (!hide && row->index == engine::kClaude) app.engine->set_force_read();
  app.engine->spawn_refresh_detached();
  return json::write(doc["providers"]);
}

// Acts on the engine alone; the settings file is changed by the visibility command, not here.
Result<std::string> cmd_grok_set(AppHandle& app, const Args& args) {
  if (args.boolean("on")) {
    app.engine->force_source(engine::kGrok);
  } else {
    app.engine->clear_source(engine::kGrok);
  }
  app.engine->spawn_refresh();
  return null_reply();
}

Result<std::string> cmd_accounts_enable(AppHandle& app, const Args& args) {
  const bool on = args.boolean("on");
  // The exchange yields the old value, so only a change from off to on starts a refresh: on twice
  // in a row spawns one, and turning off spawns none.
  const bool was = app.engine->exchange_accounts_enabled(on);
  if (on && !was) app.engine->spawn_refresh();
  return null_reply();
}

}  // namespace aviary::commands
