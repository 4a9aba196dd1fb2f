/*
 * Sends calls through dispatch to the command table and checks the exact answers. A name selects a
 * row, the row's specs read the arguments, and only then does the body run, either directly or as
 * a coroutine. Rows without a body of their own get one through the bindings, and until then they
 * answer that they are not available. The counts of names and of asynchronous rows are fixed here,
 * so a new command means changing these numbers too.
 */
#include "commands/dispatcher.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "commands/table.h"

namespace aviary::commands {
namespace {

using testing::CommandFixture;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An accepted reply has to match `answer` to the byte, including the order of keys, while a
// rejection only has to start with it.
struct DispatchCase {
  const char* name;
  const char* args;
  bool ok;
  const char* answer;  // the reply's JSON, or the start of the rejection text
};

TEST(Dispatcher, AnswersOrRejectsAsTheTableSays) {
  // The ack rows mark the limits of a signed 64-bit integer: 9223372036854775807 passes, and one
  // more is an invalid value. Unknown keys are ignored, even "At", which differs from the real key
  // by case alone. A list or a bare number counts as an object without keys, but text that is not
  // JSON has a message of its own. For e2e_show null means the same as leaving the key out,
  // whereas cats_perches takes null and still insists on the key.
  const DispatchCase cases[] = {
      {"ack", R"({"at":1700000000000})", true, "null"},
      {"ack", R"({"at":9223372036854775807})", true, "null"},
      {"ack", R"({"at":-9223372036854775808})", true, "null"},
      {"ack", R"({"at":1.5})", false, "invalid args `at` for command `ack`: invalid type"},
      {"ack", R"({"at":"x"})", false, "invalid args `at` for command `ack`: invalid type"},
      {"ack", R"({"at":9223372036854775808})", false,
       "invalid args `at` for command `ack`: invalid value"},
      {"ack", R"({"at":null})", false, "invalid args `at` for command `ack`: invalid type: null"},
      {"ack", R"({"at":5,"junk":[1,2],"At":"x"})", true, "null"},
      {"set_pinned", "{}", false,
       "invalid args `on` for command `set_pinned`: command set_pinned missing required key on"},
      {"ack", "[1,2]", false,
       "invalid args `at` for command `ack`: command ack missing required key at"},
      {"ack", "7", false,
       "invalid args `at` for command `ack`: command ack missing required key at"},
      {"ack", "not json", false,
       "invalid args `at` for command `ack`: command ack expected a value for key at but the IPC "
       "call used a bytes payload"},
      // Only the first failing key is told.
      {"e2e_result", R"({"value":3})", false,
       "invalid args `id` for command `e2e_result`: command e2e_result missing required key id"},
      {"e2e_result", R"({"id":1,"ok":"yes","value":3})", false,
       "invalid args `ok` for command `e2e_result`"},
      {"e2e_result", R"({"id":1,"ok":true,"value":"v"})", true, "null"},
      {"e2e_state", "", true, "null"},
      {"e2e_show", "{}", true, "null"},
      {"e2e_show", R"({"x":null,"y":null})", true, "null"},
      {"e2e_show", R"({"x":1,"y":2.5})", true, "null"},
      {"e2e_show", R"({"x":"1"})", false, "invalid args `x` for command `e2e_show`"},
      {"e2e_tray_png", R"({"path":"/tmp/x.png"})", true, "null"},
      {"e2e_tray_png", "{}", false, "invalid args `path` for command `e2e_tray_png`"},
      {"stress_result", R"({"text":"t"})", true, "null"},
      {"cats_native_start", "{}", true,
       R"({"error":"the native cat engine is macOS only","ok":false})"},
      {"cats_native_start", R"({"cats":"a,b"})", true,
       R"({"error":"the native cat engine is macOS only","ok":false})"},
      {"cats_native_start", R"({"cats":5})", false,
       "invalid args `cats` for command `cats_native_start`"},
      {"cats_native_stop", "{}", true, "null"},
      {"cats_native_state", "{}", true, R"({"running":false})"},
      {"cats_stage", R"({"left":1,"top":2,"width":3})", true, "null"},
      {"cats_stage", R"({"left":1,"top":2,"width":3,"scale":1.5})", true, "null"},
      {"cats_stage", R"({"top":2,"width":3})", false,
       "invalid args `left` for command `cats_stage`: command cats_stage missing required key "
       "left"},
      {"cats_intent", R"({"cat":"a","intent":"b"})", true, "-1"},
      {"cats_intent", R"({"cat":"a"})", false, "invalid args `intent` for command `cats_intent`"},
      {"cats_visible", R"({"visible":false})", true, "null"},
      {"cats_perches", R"({"perches":null})", true, "null"},
      {"cats_perches", R"({"perches":{"a":[1]}})", true, "null"},
      {"cats_perches", "{}", false,
       "invalid args `perches` for command `cats_perches`: command cats_perches missing required "
       "key perches"},
      {"phone_notice_seen", "{}", true, "null"},
      {"app_version", "{}", true, R"("1.0.0")"},
      {"is_store", "{}", true, "false"},
      {"error_reports_available", "{}", true, "true"},
  };
  // One fixture serves the whole table, so a row runs on the state that the rows above it left
  // behind.
  CommandFixture fx;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto answer = fx.call(c.name, c.args);
    // No answer means the name is unknown. The test has to stop here, because the checks below
    // read the answer.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok) << answer->body;
    if (c.ok) {
      EXPECT_EQ(answer->body, c.answer);
    } else {
      EXPECT_THAT(answer->body, StartsWith(c.answer));
    }
  }
}

TEST(Dispatcher, LeavesUnknownNamesUnanswered) {
  CommandFixture fx;
  // Names are matched exactly: a change of case, a trailing space, an empty name, a mere prefix
  // and an added character all miss.
  for (const char* name : {"Ack", "ACK", "ack ", "", "settings", "settings_read_", "nope"}) {
    bool answered = false;
    // Calls dispatch directly instead of going through the fixture, so that both the false return
    // and the untouched callback can be seen.
    EXPECT_FALSE(dispatch(fx.app, Call{name, "{}", "popover"}, [&](Answer) { answered = true; }))
        << name;
    EXPECT_FALSE(answered) << name;
  }
}

TEST(Dispatcher, AsyncArgumentErrorArrivesBeforeTheBodyRuns) {
  CommandFixture fx;
  // demo_set runs as a coroutine, yet a bad argument has to be rejected before that starts: the
  // engine's log is still empty afterwards. The valid call then leaves exactly one entry.
  EXPECT_EQ(fx.rejected("demo_set", R"({"on":"x"})"),
            "invalid args `on` for command `demo_set`: invalid type: string \"x\", expected a "
            "boolean");
  EXPECT_TRUE(fx.engine.calls().empty());
  EXPECT_EQ(fx.ok("demo_set", R"({"on":true})"), nullptr);
  EXPECT_EQ(fx.engine.calls(), std::vector<std::string>{"demo on"});
}

TEST(Dispatcher, PanelPngWritesNoImage) {
  CommandFixture fx;
  auto target = fx.root() / "panel.png";
  // The path goes into the JSON unescaped, which works as long as the scratch path holds no quote
  // or backslash.
  EXPECT_EQ(fx.ok("e2e_panel_png", R"({"path":")" + target.string() + R"("})"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(fx.ok("e2e_panel_png", R"({"path":"p","which":"strip"})"), nullptr);
}

// Valid arguments for a row, built from its specs.
std::string valid_args(const CommandRow& row) {
  // Starts as an object, so a row without specs gives {} and not null.
  json::Json args = json::Json::object();
  // Optional keys are filled in as well, so the reading of their types is exercised too.
  for (const auto& spec : row.args) {
    std::string key(spec.key);
    switch (spec.type) {
      case ArgType::integer:
        args[key] = 1;
        break;
      case ArgType::number:
        args[key] = 1.5;
        break;
      case ArgType::boolean:
        args[key] = false;
        break;
      case ArgType::text:
        // Right in type only. A command that expects a known id may reject "x", and the table test
        // accepts that, since it asks for an answer and not for success.
        args[key] = "x";
        break;
      case ArgType::texts:
        args[key] = json::Json::array({"a"});
        break;
      case ArgType::items:
        // A title is all that an item needs to be accepted.
        args[key] = json::Json::array({json::Json{{"title", "t"}}});
        break;
      case ArgType::rects:
        args[key] = json::Json::array({json::Json::array({0, 0, 1, 1})});
        break;
      case ArgType::any:
        // Null is a valid value for this type, but the key has to be present unless it is
        // optional.
        args[key] = nullptr;
        break;
    }
  }
  return json::write(args);
}

// Commands whose bodies come from other parts of the program, bound at start-up.
const std::set<std::string> kBoundElsewhere = {"resize_popover",
                                               "panel_width_set",
                                               "set_pinned",
                                               "is_pinned",
                                               "close_panel",
                                               "set_on_top",
                                               "strip_open_panel",
                                               "strip_show_panel",
                                               "strip_panel_shown",
                                               "set_dock",
                                               "set_tray_items",
                                               "tray_visible",
                                               "set_strip_items",
                                               "strip_items",
                                               "strip_set",
                                               "strip_resize",
                                               "strip_world",
                                               "strip_layout",
                                               "strip_layout_get",
                                               "strip_reorder",
                                               "strip_world_hit",
                                               "panel_world_hit",
                                               "check_update",
                                               "install_update",
                                               "manus_key_state",
                                               "manus_key_save",
                                               "manus_key_remove",
                                               "provider_key_state",
                                               "provider_key_save",
                                               "provider_key_remove",
                                               "github_device_state",
                                               "github_device_start",
                                               "github_device_cancel",
                                               "github_sign_out",
                                               "codex_login",
                                               "accounts_state",
                                               "account_add",
                                               "account_login",
                                               "account_remove",
                                               "autostart_state",
                                               "start_now_state",
                                               "start_now",
                                               "ntfy_send",
                                               "phone_state",
                                               "phone_pair_start",
                                               "phone_pair_cancel",
                                               "phone_pair_confirm",
                                               "phone_unpair"};

TEST(CommandTable, HoldsEveryNameOnceAndAnswersEachExactlyOnce) {
  std::set<std::string_view> names;
  int async = 0;
  for (const auto& row : COMMANDS) {
    // insert reports false for a name that is already in the set, so a name listed twice fails
    // here.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // The bounds are met by existing names: "ack" has 3 characters and "error_reports_available"
    // has 23. A longer name needs the upper bound raised.
    EXPECT_GE(row.name.size(), 3u) << row.name;
    EXPECT_LE(row.name.size(), 23u) << row.name;
    if (row.mode == Mode::async) ++async;
    // A row may have no body at all, but it must not carry a body of the other mode. Together the
    // two checks also rule out a row with both.
    EXPECT_TRUE(row.sync == nullptr || row.mode == Mode::sync) << row.name;
    EXPECT_TRUE(row.async == nullptr || row.mode == Mode::async) << row.name;
  }
  EXPECT_EQ(names.size(), 89u);
  // The table of the pages, the two key removals, and start_now_state, which may check the
  // tools afresh.
  EXPECT_EQ(async, 26);

  CommandFixture fx;
  for (const auto& row : COMMANDS) {
    if (row.name == "quit") continue;  // told apart below
    SCOPED_TRACE(row.name);
    // The fixture's call also fails the test when a command answers twice or not within its time
    // limit, so each row run here is checked for that.
    auto answer = fx.call(std::string(row.name), valid_args(row));
    ASSERT_TRUE(answer);
    const bool elsewhere = kBoundElsewhere.count(std::string(row.name)) > 0;
    // Compared in both directions: a listed row that gains a body fails, and so does a row without
    // a body that is missing from the list.
    EXPECT_EQ(row.sync == nullptr && row.async == nullptr, elsewhere);
    if (elsewhere) {
      EXPECT_FALSE(answer->ok);
      // This text can only be reached with arguments that were read successfully; otherwise the
      // answer would be an argument error, which is why valid_args is needed even for rows without
      // a body.
      EXPECT_EQ(answer->body, std::string(row.name) + " is not available yet");
    }
  }
}

TEST(CommandTable, QuitAsksTheShellToEndWithCodeZero) {
  CommandFixture fx;
  EXPECT_EQ(fx.ok("quit"), nullptr);
  // An empty optional is not equal to 0, so this also proves that the shell was asked at all.
  EXPECT_EQ(fx.shell.quit_code, 0);
}

TEST(Bindings, BoundBodiesAnswerThroughTheTable) {
  CommandFixture fx;
  // A body returns its reply as JSON text, so "1" is read back as the number 1. The asynchronous
  // body below has to add the quotes itself to give a JSON string.
  ASSERT_TRUE(fx.app.bindings
                  .bind_sync("set_pinned",
                             [](AppHandle&, const Args& args) -> Result<std::string> {
                               return std::string(args.boolean("on") ? "1" : "0");
                             })
                  .ok());
  // The coroutine takes its Args by value, unlike the synchronous body: it can go on after the
  // dispatching call has returned, when a reference to the caller's arguments could be dead.
  ASSERT_TRUE(fx.app.bindings
                  .bind_async("start_now",
                              [](AppHandle&, Args args) -> asio::awaitable<Result<std::string>> {
                                co_return std::string("\"" + args.text("target") + "\"");
                              })
                  .ok());
  EXPECT_EQ(fx.ok("set_pinned", R"({"on":true})"), 1);
  EXPECT_EQ(fx.ok("start_now", R"({"target":"codex"})"), "codex");
  // The table still reads the arguments before a bound body runs.
  EXPECT_THAT(fx.rejected("set_pinned", "{}"), HasSubstr("missing required key on"));

  // The mode is compared with the row's, and the message shows that this is the reason for the
  // refusal, not the empty function.
  auto wrong_mode = fx.app.bindings.bind_async("set_pinned", {});
  ASSERT_FALSE(wrong_mode.ok());
  EXPECT_EQ(wrong_mode.error(), "set_pinned is synchronous");
  // A name has to be in the table before a body can be bound to it.
  EXPECT_FALSE(fx.app.bindings.bind_sync("no_such", {}).ok());
}

TEST(Bindings, ABodyThatThrowsStillAnswersOnce) {
  CommandFixture fx;
  ASSERT_TRUE(fx.app.bindings
                  .bind_sync("is_pinned",
                             [](AppHandle&, const Args&) -> Result<std::string> {
                               // The exception must not escape through dispatch: the caller still
                               // gets a rejection made of the command's name and the exception's
                               // text.
                               throw std::runtime_error("boom");
                             })
                  .ok());
  ASSERT_TRUE(fx.app.bindings
                  .bind_async("check_update",
                              [](AppHandle&, Args) -> asio::awaitable<Result<std::string>> {
                                throw std::runtime_error("bang");
                                // Not reached, but needed: a co_ keyword is what makes the lambda
                                // a coroutine. Without it the exception would leave the call
                                // itself, before there was anything to await.
                                co_return std::string("null");
                              })
                  .ok());
  // Both go through the fixture's call, so a second answer after the exception would be caught as
  // well.
  EXPECT_EQ(fx.rejected("is_pinned"), "is_pinned failed: boom");
  EXPECT_EQ(fx.rejected("check_update"), "check_update failed: bang");
}

}  // namespace
}  // namespace aviary::commands
