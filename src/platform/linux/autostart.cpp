/*
 * Turns starting at login on and off by writing, reading and deleting one desktop entry file under
 * the config folder. No state is cached: each call works out the file's path again and looks at
 * the disk, so edits made by the desktop or the user count at once. autostart_entry_text() is the
 * single source of the file's content, used by enable() to write it and by keep_in_step() to tell
 * whether it is out of date. autostart_target() picks the path that a caller can pass as the
 * executable.
 */
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <system_error>

#include "platform/linux/desktop.h"
#include "runtime/identity.h"
#include "util/files.h"

namespace aviary::platform {

namespace {

namespace fs = std::filesystem;

bool needs_quotes(std::string_view arg) {
  constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
  return arg.find_first_of(reserved) != std::string_view::npos;
}

// One Exec argument: quoted where the format wants it, then escaped as a string value.
std::string exec_argument(std::string_view arg) {
  // Two layers, applied in this order: first the quoting inside double quotes, then the escaping
  // of the whole value. A $ in a quoted path becomes \$ and then \\$; a backslash there ends up as
  // four. A path like /opt/50% needs no quotes and comes out as /opt/50%%.
  std::string quoted;
  if (needs_quotes(arg)) {
    quoted.push_back('"');
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
  } else {
    quoted = arg;
  }
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";  // a lone % starts a field code
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool has_control_chars(std::string_view s) {
  // Unsigned, because with a signed char the bytes of UTF-8 letters would be negative and count as
  // below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(const Paths& paths, fs::path executable)
      : paths_(paths), executable_(std::move(executable)) {}

  Result<bool> is_enabled() override {
    auto file = entry_file();
    if (!file) return err(file.error());
    std::error_code ec;
    // A missing file gives no error code and means "off"; only a failed lookup is reported.
    if (!fs::exists(*file, ec)) {
      if (ec) return err("could not look for the autostart entry: " + ec.message());
      return false;
    }
    auto text = files::read_all(*file);
    if (!text) return err(text.error());
    // A desktop that switched it off in its own settings marks the entry hidden.
    return text->find("\nHidden=true") == std::string::npos &&
           text->find("\nX-GNOME-Autostart-enabled=false") == std::string::npos;
  }

  Result<void> enable() override {
    auto file = entry_file();
    if (!file) return err(file.error());
    const std::string exe = executable_.string();
    // A line break in the path would end the Exec line and begin a new key, and exec_argument()
    // does not escape control characters.
    if (!executable_.is_absolute() || has_control_chars(exe)) {
      return err("the program's path cannot go into an autostart entry: " + exe);
    }
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec) return err("could not create the autostart folder: " + ec.message());
    // Replaces the whole file, so a Hidden=true left by the desktop goes away and the entry is on
    // again.
    return files::replace_atomically(*file, autostart_entry_text(executable_));
  }

  Result<void> keep_in_step() override {
    auto file = entry_file();
    // Without a config folder or an entry there is nothing to update, which counts as success; an
    // entry is never created here.
    if (!file) return {};
    std::error_code ec;
    if (!fs::exists(*file, ec)) return {};
    auto text = files::read_all(*file);
    if (!text) return err(text.error());
    // Switched off by the desktop, or already right: leave it as it is.
    if (text->find("\nHidden=true") != std::string::npos ||
        text->find("\nX-GNOME-Autostart-enabled=false") != std::string::npos) {
      return {};
    }
    // An exact comparison of the full text: a moved executable or a changed template leads to a
    // rewrite, an equal file is not touched.
    if (*text == autostart_entry_text(executable_)) return {};
    return enable();
  }

  Result<void> disable() override {
    auto file = entry_file();
    if (!file) return err(file.error());
    std::error_code ec;
    // Removing a file that does not exist sets no error, so disabling twice succeeds.
    fs::remove(*file, ec);
    if (ec) return err("could not remove the autostart entry: " + ec.message());
    return {};
  }

 private:
  Result<fs::path> entry_file() const {
    auto config = paths_.config_dir();
    if (!config) return err("no config folder: the home folder is not known");
    return *config / "autostart" / (std::string(identity::kIdentifier) + ".desktop");
  }

  // Held by reference: the Paths object must outlive this one.
  const Paths& paths_;
  fs::path executable_;
};

}  // namespace

std::string autostart_entry_text(const fs::path& executable) {
  std::string out = "[Desktop Entry]\nType=Application\nName=";
  out += identity::kProductName;
  out += "\nExec=";
  out += exec_argument(executable.string());
  out += "\nIcon=";
  out += identity::kExecutableName;
  out += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return out;
}

fs::path autostart_target(const fs::path& running, const std::optional<fs::path>& home,
                          const std::function<bool(const fs::path&)>& is_program) {
  std::vector<fs::path> launchers;
  if (home) launchers.push_back(*home / ".local" / "bin" / identity::kExecutableName);
  launchers.push_back(fs::path("/usr/bin") / identity::kExecutableName);
  for (const auto& launcher : launchers) {
    if (is_program(launcher)) return launcher;
  }
  return running;
}

fs::path autostart_target(const fs::path& running, const Paths& paths) {
  return autostart_target(running, paths.home(), [](const fs::path& p) {
    std::error_code ec;
    // The regular-file test keeps out folders, which also carry execute permission. Symbolic links
    // are followed, so a link to a program counts.
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
  });
}

std::unique_ptr<Autostart> make_linux_autostart(const Paths& paths, fs::path executable) {
  return std::make_unique<XdgAutostart>(paths, std::move(executable));
}

}  // namespace aviary::platform
