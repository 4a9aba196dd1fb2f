/*
 * Drives the engine on request and answers with null or with the source cards as JSON text.
 * Detection probes on the blocking pool, merges what it found into a copy of the cards and then
 * starts a refresh, while the state command serializes a copy of the cards with no probe.
 */
#include "commands/refresh_commands.h"

#include "commands/reply.h"
#include "engine/sources.h"
#include "runtime/runtime.h"

namespace aviary::commands {

namespace {

std::string cards_json(const std::vector<engine::SourceCard>& cards) {
  std::string out;
  engine::write_source_state_json(out, cards);
  return out;
}

}  // namespace

asio::awaitable<Result<std::string>> cmd_ready(AppHandle& app, Args) {
  co_await app.engine->run_cycle(false);
  co_return null_reply();
}

asio::awaitable<Result<std::string>> cmd_refresh(AppHandle& app, Args) {
  co_await app.engine->run_cycle(true);
  co_return null_reply();
}

asio::awaitable<Result<std::string>> cmd_demo_set(AppHandle& app, Args args) {
  co_await app.engine->set_demo(args.boolean("on"));
  co_return null_reply();
}

std::vector<engine::SourceCard> with_detection(std::vector<engine::SourceCard> cards,
                                               const engine::InstalledFlags& found) {
  for (auto& card : cards) {
    const engine::SourceDef* row = engine::source_by_code(card.id);
    // A card whose id has no source row has no flag to look up and passes through unchanged.
    if (row == nullptr) continue;
    const bool present = found[row->index];
    if (card.reading || present) card.detected = true;
    // A card with an error that is present becomes detected but keeps the state it came with.
    if (!card.reading && !card.error) {
      card.state = present ? engine::SourceState::detected_not_configured
                           : engine::SourceState::not_detected;
    }
  }
  return cards;
}

asio::awaitable<Result<std::string>> cmd_providers_detect(AppHandle& app, Args) {
  EngineControl& eng = *app.engine;
  auto found = co_await rt::on_blocking(app.runtime->blocking_pool(),
                                        [&eng] { return eng.detect_sources(); });
  auto cards = with_detection(eng.copy_source_cards(), found);
  // The cards were copied above, so the reply does not wait for this refresh or show its results.
  eng.spawn_refresh();
  co_return cards_json(cards);
}

Result<std::string> cmd_providers_state(AppHandle& app, const Args&) {
  return cards_json(app.engine->copy_source_cards());
}

}  // namespace aviary::commands
