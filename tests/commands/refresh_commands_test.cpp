/*
 * Checks the commands that start refresh cycles and report detected sources. The first tests run
 * against the recording engine in CommandFixture, whose calls() lists the requests in order, and
 * against with_detection as a plain function on a list of cards. The last test joins a refresh
 * engine to the app through bind_engine, drives it until each answer has come, and then looks at
 * its snapshots and slots.
 */
#include "commands/refresh_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "commands/engine_binding.h"
#include "engine/engine_fixture.h"
#include "engine/sources.h"

namespace aviary::commands {
namespace {

using engine::SourceCard;
using engine::SourceState;
using testing::CommandFixture;

// The recorded calls pile up over the four commands, so one comparison at the end checks both the
// kind of each request and their order.
TEST(RefreshCommands, AskTheEngineForTheRightCycle) {
  CommandFixture fx;
  EXPECT_EQ(fx.ok("ready"), nullptr);
  EXPECT_EQ(fx.ok("refresh"), nullptr);
  EXPECT_EQ(fx.ok("demo_set", R"({"on":true})"), nullptr);
  EXPECT_EQ(fx.ok("demo_set", R"({"on":false})"), nullptr);
  EXPECT_EQ(fx.engine.calls(),
            (std::vector<std::string>{"cycle", "cycle forced", "demo on", "demo off"}));
}

// Builds a card whose id is the source's code in SOURCES, which ties the card to its flag in
// InstalledFlags. The reading is an empty default, since these tests depend only on whether there
// is one.
SourceCard card(std::size_t source, SourceState state, bool reading, bool error) {
  SourceCard c;
  c.id = std::string(engine::SOURCES[source].code);
  c.name = std::string(engine::SOURCES[source].id);
  c.state = state;
  if (reading) c.reading = engine::Reading{};
  if (error) c.error = "boom";
  return c;
}

TEST(RefreshCommands, DetectionSetsDetectedAndTheStateOfEmptyCards) {
  struct Case {
    bool reading;
    bool error;
    bool found;
    SourceState state_in;
    SourceState state_out;
    bool detected;
  };
  using S = SourceState;
  // In these rows the state changes only for a card with neither reading nor error: the first
  // turns ok into not_detected because nothing was found. A reading alone is enough for detected,
  // as in the fifth row, while an error is not, as in the fourth.
  const Case cases[] = {
      {false, false, false, S::ok, S::not_detected, false},
      {false, false, true, S::not_detected, S::detected_not_configured, true},
      {false, true, true, S::error, S::error, true},
      {false, true, false, S::auth_needed, S::auth_needed, false},
      {true, false, false, S::ok, S::ok, true},
      {true, false, true, S::ok, S::ok, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reading << c.error << c.found);
    engine::InstalledFlags found{};
    found[engine::kKiro] = c.found;
    auto out = with_detection({card(engine::kKiro, c.state_in, c.reading, c.error)}, found);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].state, c.state_out);
    EXPECT_EQ(out[0].detected, c.detected);
  }
  // A card that names no source is left as it was.
  SourceCard stray;
  stray.id = "zz";
  stray.state = SourceState::ok;
  EXPECT_EQ(with_detection({stray}, engine::InstalledFlags{})[0], stray);
}

TEST(RefreshCommands, ProvidersDetectRepliesTheAdjustedCopyAndStartsACycle) {
  CommandFixture fx;
  fx.engine.found[engine::kGrok] = true;
  fx.engine.cards = {card(engine::kGrok, SourceState::not_detected, false, false),
                     card(engine::kKiro, SourceState::ok, false, false)};
  auto reply = fx.ok("providers_detect");
  ASSERT_TRUE(reply.is_array());
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0].at("id"), "g");
  EXPECT_EQ(reply[0].at("state"), "detected_not_configured");
  EXPECT_EQ(reply[0].at("detected"), true);
  EXPECT_EQ(reply[1].at("state"), "not_detected");
  EXPECT_EQ(fx.engine.calls(), (std::vector<std::string>{"detect", "spawn"}));
  // The shared list is not changed, and providers_state gives it as it is.
  EXPECT_EQ(fx.engine.cards[0].state, SourceState::not_detected);
  // Cleared so that the empty list below speaks for providers_state alone.
  fx.engine.clear();
  auto state = fx.ok("providers_state");
  EXPECT_EQ(state[0].at("state"), "not_detected");
  EXPECT_TRUE(fx.engine.calls().empty());
}

// The same commands against the refresh engine itself.
TEST(EngineBinding, CommandsDriveTheRefreshEngine) {
  engine::testing::EngineFixture efx;
  CommandFixture fx;
  // app.engine only borrows the binding, so bound must stay alive for as long as commands are
  // sent.
  auto bound = bind_engine(efx.engine());
  fx.app.engine = bound.get();
  fx.app.runtime = &efx.engine().runtime;

  // Sends a command whose answer may come later. The future is polled with a zero wait, because
  // blocking on it here would keep drive_until from moving the engine on.
  auto call_async = [&](const std::string& name, const std::string& args) {
    auto done = std::make_shared<std::promise<Answer>>();
    auto future = done->get_future();
    EXPECT_TRUE(dispatch(fx.app, Call{name, args, "popover"},
                         [done](Answer a) { done->set_value(std::move(a)); }));
    EXPECT_TRUE(efx.drive_until(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return future.get();
  };

  // Each answer comes after the cycle's snapshot.
  EXPECT_EQ(call_async("ready", "{}").body, "null");
  EXPECT_GE(efx.snapshots(), 1u);
  EXPECT_EQ(call_async("demo_set", R"({"on":true})").body, "null");
  EXPECT_EQ(efx.last_snapshot().at("demo"), true);
  EXPECT_EQ(call_async("demo_set", R"({"on":false})").body, "null");
  EXPECT_EQ(efx.last_snapshot().at("demo"), false);

  const auto before = efx.snapshots();
  EXPECT_EQ(call_async("refresh", "{}").body, "null");
  EXPECT_GT(efx.snapshots(), before);

  // Switches and slots.
  EXPECT_EQ(fx.ok("ack", R"({"at":1234})"), nullptr);
  EXPECT_EQ(efx.state().last_ack, 1234);
  // A planted error gives the hide something to clear; on an empty slot the check would prove
  // nothing.
  efx.state().slots[engine::kGrok].lock().slot.error = "old";
  EXPECT_EQ(json::write(fx.ok("provider_visibility_set", R"({"id":"grok","visibility":"hide"})")),
            R"({"grok":"hide"})");
  EXPECT_FALSE(efx.state().slots[engine::kGrok].copy().error);
  EXPECT_FALSE(efx.state().accounts_enabled);
  EXPECT_EQ(fx.ok("accounts_enable", R"({"on":true})"), nullptr);
  EXPECT_TRUE(efx.state().accounts_enabled);
  // Showing Claude Code asks for a read at once; the refresh it starts may already have taken
  // the request, so look for the read itself.
  const int claude_reads = efx.reader(engine::kClaude).calls;
  EXPECT_EQ(fx.ok("provider_visibility_set", R"({"id":"claude","visibility":"show"})").at("claude"),
            "show");
  EXPECT_TRUE(efx.drive_until([&] { return efx.reader(engine::kClaude).calls > claude_reads; }));
  // Lets the started refresh finish before the fixtures are torn down.
  EXPECT_TRUE(efx.drive_until([&] { return !efx.busy(); }));
}

}  // namespace
}  // namespace aviary::commands
