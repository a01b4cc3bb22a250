/*
 * Checks how commands are found by name and how their arguments are read and rejected.
 * call_command from the test support runs a named command and reports whether any command took it.
 * CommandArgs reads one key of a CommandCall and returns either the value or the full error text.
 * An argument rejection answers the call without reaching the command's body.
 */
#include <gtest/gtest.h>

#include "core/desktop_open.hpp"
#include "support/test_support.hpp"

namespace studvane {
namespace {

using support::call_command;

// Names match exactly, so a change of case, a trailing space, an empty name and a plugin-style
// name all go unhandled.
TEST(Dispatcher, UnknownNamesAreNotHandled) {
  for (const std::string name : {"Get_current_version", "get_current_version ", "", "plugin:event|listen"}) {
    const auto result = call_command(name, nlohmann::json::object());
    EXPECT_FALSE(result.handled) << name;
  }
  // The name is put in verbatim, so its trailing space leaves two spaces before "not found".
  EXPECT_EQ(command_not_found("get_current_version "), "Command get_current_version  not found");
}

// Builds a call with the given name and arguments, leaving the other members as CommandCall gives
// them.
CommandCall call_with(const std::string& name, nlohmann::json args) {
  CommandCall call;
  call.name = name;
  call.args = std::move(args);
  return call;
}

// A missing key is reported when args are an array or a plain string, and when the key differs
// only in case. A wrong type is named as listed, so 2.0 stays a floating point.
TEST(CommandArgs, TextArgumentRejections) {
  using nlohmann::json;
  const std::string prefix = "invalid args `path` for command `open_directory`: ";
  const struct {
    json args;
    std::string reason;
  } cases[] = {
      {json::object(), "command open_directory missing required key path"},
      {json{{"Path", "x"}}, "command open_directory missing required key path"},
      {json::array({"x"}), "command open_directory missing required key path"},
      {json("path"), "command open_directory missing required key path"},
      {json{{"path", nullptr}}, "invalid type: null, expected a string"},
      {json{{"path", true}}, "invalid type: boolean `true`, expected a string"},
      {json{{"path", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"path", -7}}, "invalid type: integer `-7`, expected a string"},
      {json{{"path", 1.5}}, "invalid type: floating point `1.5`, expected a string"},
      {json{{"path", 2.0}}, "invalid type: floating point `2.0`, expected a string"},
      {json{{"path", json::array()}}, "invalid type: sequence, expected a string"},
      {json{{"path", json::object()}}, "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    const auto call = call_with("open_directory", c.args);
    const auto read = CommandArgs(call).text("path");
    ASSERT_FALSE(read.has_value()) << c.args.dump();
    EXPECT_EQ(read.error(), prefix + c.reason) << c.args.dump();
  }
}

// The text keeps its spaces, and members other than the one asked for do not matter.
TEST(CommandArgs, TextIsTakenUnchangedAndOtherMembersIgnored) {
  const auto call = call_with("open_directory", {{"path", "  a b  "}, {"other", 5}});
  EXPECT_EQ(CommandArgs(call).text("path").value(), "  a b  ");
}

// A missing key and an explicit null both succeed with no value; a present value of another type
// is an error.
TEST(CommandArgs, TextOrNull) {
  using nlohmann::json;
  EXPECT_EQ(CommandArgs(call_with("c", json::object())).text_or_null("k").value(), std::nullopt);
  EXPECT_EQ(CommandArgs(call_with("c", json{{"k", nullptr}})).text_or_null("k").value(), std::nullopt);
  EXPECT_EQ(CommandArgs(call_with("c", json{{"k", "v"}})).text_or_null("k").value(), "v");
  EXPECT_EQ(CommandArgs(call_with("c", json{{"k", 5}})).text_or_null("k").error(),
            "invalid args `k` for command `c`: invalid type: integer `5`, expected a string");
}

// With bytes_payload set, reading the key fails with this message.
TEST(CommandArgs, BytesPayload) {
  auto call = call_with("log_message", nullptr);
  call.bytes_payload = true;
  EXPECT_EQ(CommandArgs(call).text("message").error(),
            "invalid args `message` for command `log_message`: command log_message expected a value for key "
            "message but the IPC call used a bytes payload");
}

// The launcher only records what it is asked to open, so an empty record shows the body never ran,
// though the call is handled with a failed answer.
TEST(Dispatcher, RejectionStopsBeforeTheBody) {
  support::RecordingLauncher launcher;
  const platform::Platform fake{&platform::system_steam_folders(), &launcher};
  const auto result = call_command("open_directory", {{"path", nullptr}}, nullptr, fake);
  ASSERT_TRUE(result.handled);
  EXPECT_FALSE(result.answer.ok);
  EXPECT_EQ(result.answer.text,
            "invalid args `path` for command `open_directory`: invalid type: null, expected a string");
  EXPECT_TRUE(launcher.folders.empty());
}

// The answer text is the version encoded as a JSON string, quotes included.
TEST(Dispatcher, VersionIgnoresWhateverArgumentsItGets) {
  for (const auto& args :
       {nlohmann::json::object(), nlohmann::json{{"x", 1}}, nlohmann::json(nullptr), nlohmann::json::array({1, 2})}) {
    const auto result = call_command("get_current_version", args);
    ASSERT_TRUE(result.handled);
    EXPECT_TRUE(result.answer.ok);
    EXPECT_EQ(result.answer.text, "\"1.5.0\"");
  }
}

}  // namespace
}  // namespace studvane
