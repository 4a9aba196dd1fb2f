/*
 * Binds the key commands to a keystore over fake secrets and checks their answers with no key
 * stored, with an argument missing and after a removal.
 */
#include "commands/key_binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "engine/sources.h"
#include "platform/fake/fake_secrets.h"

namespace aviary::commands {
namespace {

using testing::CommandFixture;

TEST(KeyBinding, KeyCommandsAnswerThroughTheStore) {
  CommandFixture fx;
  platform::FakeSecrets secrets;
  providers::Keystore store(secrets);
  // Until this call the commands have no body and would answer that they are not available yet.
  ASSERT_TRUE(bind_key_commands(fx.app, store).ok());

  EXPECT_EQ(json::write(fx.ok("manus_key_state")), R"({"masked":null,"set":false})");
  EXPECT_EQ(json::write(fx.ok("provider_key_state", R"({"id":"openrouter"})")),
            R"({"masked":null,"set":false})");
  // The text is no slip: the second "key" is the name of the missing argument.
  EXPECT_THAT(fx.rejected("provider_key_save", R"({"id":"openrouter"})"),
              ::testing::HasSubstr("missing required key key"));

  // A removal clears the source's slot, runs detection and starts a cycle, all through the
  // engine of the handle.
  EXPECT_EQ(fx.ok("manus_key_remove"), nullptr);
  auto calls = fx.engine.calls();
  // Looks for single entries, so their order and any further calls are left open.
  EXPECT_THAT(calls, ::testing::Contains("clear " + std::to_string(engine::kManus)));
  EXPECT_THAT(calls, ::testing::Contains("detect"));
  EXPECT_THAT(calls, ::testing::Contains("spawn"));
}

}  // namespace
}  // namespace aviary::commands
