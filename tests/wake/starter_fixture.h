#pragma once

#include <fstream>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_event_sink.h"
#include "wake/autostart_files.h"
#include "wake/berlin.h"
#include "wake/starter.h"
#include "wake/wake_fixture.h"

namespace aviary::wake::testing {

struct Report {
  std::string kind;
  std::string message;
};

// A private home with the fake tools, a data folder, Berlin's clock at a chosen instant, and
// probes that find the fakes (or nothing).
class StarterHome : public Berlin {
 protected:
  WakeHome home;
  engine::EngineState engine;
  accounts::AccountStates accounts;
  StarterEnv env;
  commands::AppHandle app;
  platform::FakeClock clock;
  platform::FakeEventSink events;
  std::vector<Report> reports;

  void SetUp() override {
    Berlin::SetUp();
    env.engine = &engine;
    env.accounts = &accounts;
    find_tools(true);
    app.data_dir = home.root() / "data";
    app.clock = &clock;
    app.events = &events;
    app.note_error = [this](std::string_view kind, std::string_view message, std::string_view,
                            std::optional<std::string>) {
      reports.push_back({std::string(kind), std::string(message)});
    };
  }

  void find_tools(bool found) {
    auto at = [this, found](std::string name) {
      return [this, found, name]() -> std::optional<std::string> {
        if (!found) return std::nullopt;
        return home.fake(name);
      };
    };
    env.probes = {at("claude"), [found] { return found; }, at("codex"), at("agy"),
                  [found] { return found; }};
  }

  void data(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(app.data_dir);
    std::ofstream(app.data_dir / name) << text;
  }
  // Both tools have a reading, so they are offered.
  void readings() {
    data("last-claude.json", R"({"at":1,"data":{}})");
    data("last-codex.json",
         R"({"at":1,"data":{"rateLimits":{"primary":{"windowDurationMins":300}}}})");
  }
  void at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
    clock.set_unix_millis(berlin_ms(y, mo, d, h, mi, s));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return f.get();
  }
  bool pass() { return run(autostart_pass(app, env)); }
  // What a new start of the app would know: only the files.
  void restart() {
    env.started_slots.clear();
    env.unrecorded_slots.clear();
  }
  std::vector<Report> reports_of(std::string_view kind) const {
    std::vector<Report> out;
    for (const auto& r : reports) {
      if (r.kind == kind) out.push_back(r);
    }
    return out;
  }
  std::string start(const std::string& target) { return run(run_start_now(app, env, target)); }
  AutoStartState state() const { return read_autostart_state(app.data_dir); }
};

}  // namespace aviary::wake::testing
