/*
 * Answers the application's path questions with fixed subfolders of one root, without creating
 * them.
 */
#pragma once

#include "platform/paths.h"

namespace aviary::platform {

// Every folder under one root; an unset home makes the home-based folders none.
class FakePaths final : public Paths {
 public:
  explicit FakePaths(std::filesystem::path root) : root_(std::move(root)) {}

  void set_home_missing(bool missing) { home_missing_ = missing; }

  std::optional<std::filesystem::path> home() const override {
    if (home_missing_) return std::nullopt;
    return root_ / "home";
  }
  // Needs a home but does not lie inside it: with root /t, home is /t/home and this is /t/data.
  std::optional<std::filesystem::path> data_dir() const override { return under_home("data"); }
  std::optional<std::filesystem::path> logs_dir() const override { return under_home("logs"); }
  std::optional<std::filesystem::path> config_dir() const override {
    return under_home("config");
  }
  // Unlike the data, logs and config folders, this one and the temporary folder remain available
  // when the home is missing.
  std::filesystem::path runtime_dir() const override { return root_ / "run"; }
  std::filesystem::path temp_dir() const override { return root_ / "tmp"; }

 private:
  std::optional<std::filesystem::path> under_home(const char* name) const {
    if (home_missing_) return std::nullopt;
    return root_ / name;
  }

  std::filesystem::path root_;
  bool home_missing_ = false;
};

}  // namespace aviary::platform
