#include "commands/engine_binding.h"

#include "engine/detect.h"
#include "engine/slots.h"
#include "engine/triggers.h"

namespace aviary::commands {

namespace {

class BoundEngine final : public EngineControl {
 public:
  explicit BoundEngine(engine::Engine& e) : e_(e) {}

  asio::awaitable<void> run_cycle(bool forced) override {
    co_await engine::request_refresh(e_, forced);
  }
  asio::awaitable<void> set_demo(bool on) override { co_await engine::set_demo_mode(e_, on); }
  void spawn_refresh() override { engine::spawn_refresh(e_); }
  void spawn_refresh_detached() override { engine::spawn_refresh_detached(e_); }
  // The engine reads Codex and Antigravity in every cycle; the flag asks for Claude Code.
  void set_force_read() override { e_.state.claude.read_requested = true; }
  void force_source(std::size_t source) override {
    e_.state.slots[source].lock().slot.force = true;
  }
  void clear_source(std::size_t source) override {
    auto held = e_.state.slots[source].lock();
    engine::clear_source_slot(held.slot);
  }
  void store_last_ack(std::int64_t at) override { e_.state.last_ack.store(at); }
  bool exchange_accounts_enabled(bool on) override {
    return e_.state.accounts_enabled.exchange(on);
  }
  engine::InstalledFlags detect_sources() override {
    if (!e_.hooks.detect_sources) return engine::InstalledFlags{};
    return engine::detect_and_publish(e_.state, e_.hooks.detect_sources);
  }
  std::vector<engine::SourceCard> copy_source_cards() override { return e_.state.cards.copy(); }

 private:
  engine::Engine& e_;
};

}  // namespace

std::unique_ptr<EngineControl> bind_engine(engine::Engine& engine) {
  return std::make_unique<BoundEngine>(engine);
}

}  // namespace aviary::commands
