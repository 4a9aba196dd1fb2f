#pragma once

#include "commands/app.h"

namespace aviary::shell {

class Shell;

// The shell as command bodies see it.
class CommandShell final : public commands::Shell {
 public:
  explicit CommandShell(shell::Shell& shell) : shell_(shell) {}
  void show_popover() override;
  void hide_popover() override;
  void resize_popover(double height) override;
  void set_dock_visible(bool on) override;
  void quit(int code) override;
  void restart() override;
  void restart_into(const std::filesystem::path& program) override;

 private:
  shell::Shell& shell_;
};

// Binds the bodies of the panel and dock commands into the dispatcher's table.
Result<void> bind_shell_commands(commands::AppHandle& app, shell::Shell& shell);

}  // namespace aviary::shell
