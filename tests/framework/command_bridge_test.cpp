/*
 * Drives a CommandBridge built from the configured grant of window `main`, the URL opener over
 * recording openers, and a program handler that answers only `echo`. Plain names go to that
 * handler, and a name it declines comes back as not found. Names of the form plugin:module|command
 * are checked against the grant first; granted ones are served by the listener table or the
 * opener, or are answered as granted but not carried out. A call whose page is not the program's
 * own is refused before any handler, opener or listener sees it.
 */
#include "framework/command_bridge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge_call.hpp"
#include "configured_grant.hpp"
#include "framework/url_opener.hpp"

namespace studvane::framework {
namespace {

// Openers that write down what they are asked to open, or refuse with a text.
struct RecordingOpeners {
  // Each address the opener admitted and passed on, in call order.
  std::vector<std::string> addresses;
  std::vector<std::string> folders;
  // When set, every open fails with this text and nothing is recorded.
  std::optional<std::string> refuse_with;

  Openers openers() {
    // Shared by both openers; it checks the refusal first, so a refused item is never written
    // down.
    const auto record = [this](std::vector<std::string>& into,
                               const std::string& item) -> std::expected<void, std::string> {
      if (refuse_with) return std::unexpected(*refuse_with);
      into.push_back(item);
      return {};
    };
    // The address opener comes first and the folder opener second, each writing into its own list.
    return {[this, record](const std::string& address) { return record(addresses, address); },
            [this, record](const std::string& folder) { return record(folders, folder); }};
  }
};

// The configured grant, the URL opener, and a program handler that knows only "echo".
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<Extension>> extensions;
    extensions.push_back(url_opener(true, m_opened.openers()));
    m_bridge = std::make_unique<CommandBridge>(
        configured_grant().grant,
        [this](Call& call) {
          // Every name that reaches the handler is recorded before it decides, so tests can prove
          // which calls got this far.
          m_handled.push_back(call.name);
          // Returning false without responding lets the bridge answer "Command … not found".
          if (call.name != "echo") return false;
          // Answers with the arguments serialised back to compact JSON.
          call.respond(Answer{true, call.args.dump()});
          return true;
        },
        std::move(extensions));
  }

  // Defaults describe a call from window main's own page.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(), bool own_page = true,
              const std::string& label = "main") {
    return call_through(*m_bridge, name, std::move(args), own_page, label);
  }

  // Declared before m_bridge because the openers capture this object's address, so it must outlive
  // the bridge.
  RecordingOpeners m_opened;
  std::vector<std::string> m_handled;
  std::unique_ptr<CommandBridge> m_bridge;
};

TEST_F(Bridge, PlainNamesGoToTheProgramsHandler) {
  const auto echoed = call("echo", {{"a", 1}});
  EXPECT_TRUE(echoed.ok);
  EXPECT_EQ(echoed.text, R"({"a":1})");
  // Case and trailing space are kept, so this is a distinct, unknown name.
  const auto unknown = call("Get_current_version ");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "Command Get_current_version  not found");
  // A name that looks like the module form but is not one is the program's own.
  EXPECT_EQ(call("plugin:event").text, "Command plugin:event not found");
  // All three plain names reached the handler, the unknown ones included.
  EXPECT_EQ(m_handled, (std::vector<std::string>{"echo", "Get_current_version ", "plugin:event"}));
}

TEST_F(Bridge, CallsFromAnyOtherPageAreRefusedAndNothingRuns) {
  // own_page false marks a call from another page; the plain command is refused outright.
  const auto own = call("echo", nlohmann::json::object(), false);
  EXPECT_FALSE(own.ok);
  EXPECT_EQ(own.text, "Command echo refused: calls are served only to the program's own page");
  const auto module = call("plugin:opener|open_address", {{"url", "https://example.org/"}}, false);
  // A module command from another page is reported as an ACL refusal.
  EXPECT_EQ(module.text, "Command plugin:opener|open_address not allowed by ACL");
  EXPECT_TRUE(m_handled.empty());
  EXPECT_TRUE(m_opened.addresses.empty());
  EXPECT_FALSE(m_bridge->listeners().listened("download-progress"));
  call("plugin:event|listen", {{"event", "download-progress"}, {"handler", 1}}, false);
  // The refused listen registered nothing.
  EXPECT_FALSE(m_bridge->listeners().listened("download-progress"));
}

TEST_F(Bridge, ListenAndUnlistenKeepTheListenedEvents) {
  // The optional target is accepted, and the answer is the handler number given.
  const auto first =
      call("plugin:event|listen", {{"event", "download-progress"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text, "3");
  call("plugin:event|listen", {{"event", "download-progress"}, {"handler", 4}});
  EXPECT_TRUE(m_bridge->listeners().listened("download-progress"));
  EXPECT_FALSE(m_bridge->listeners().listened("other"));
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "download-progress"}, {"eventId", 3}}).text, "null");
  // Removing handler 3 leaves handler 4, so the event is still listened for.
  EXPECT_TRUE(m_bridge->listeners().listened("download-progress"));
  call("plugin:event|unlisten", {{"event", "download-progress"}, {"eventId", 4}});
  // Only once its last handler is gone is the event no longer listened for.
  EXPECT_FALSE(m_bridge->listeners().listened("download-progress"));

  // A missing key names both the argument and the command in the answer.
  EXPECT_EQ(call("plugin:event|listen", {{"event", "x"}}).text,
            "invalid args `handler` for command `plugin:event|listen`: "
            "command plugin:event|listen missing required key handler");
  // Handler numbers must be unsigned; -1 is rejected by type.
  EXPECT_EQ(call("plugin:event|listen", {{"event", "x"}, {"handler", -1}}).text,
            "invalid args `handler` for command `plugin:event|listen`: "
            "invalid type: integer `-1`, expected an unsigned integer");
  // The window label is matched exactly, so "Main" has no grant.
  EXPECT_EQ(call("plugin:event|listen", {{"event", "x"}, {"handler", 1}}, true, "Main").text,
            "Command plugin:event|listen not allowed by ACL");
  // None of the three failed listens registered "x".
  EXPECT_FALSE(m_bridge->listeners().listened("x"));
}

TEST_F(Bridge, GrantedCommandsThisLayerDoesNotCarryOutSaySo) {
  // These pass the grant but have no implementation here; the answer says so instead of "not
  // found".
  for (const auto* name : {"plugin:app|version", "plugin:window|title", "plugin:event|emit", "plugin:menu|create"}) {
    const auto answer = call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text,
              fmt::format("Command {} is granted but this program's window layer does not carry it out", name));
  }
  // Granted module commands never fall through to the program's handler.
  EXPECT_TRUE(m_handled.empty());
}

TEST_F(Bridge, UrlOpenerOpensOnlyAddressesInItsScope) {
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "https://example.org/x"}}).text, "null");
  // The mailto scheme is in the opener's scope as well as http and https.
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "mailto:a@example.org"}}).text, "null");
  const auto refused = call("plugin:opener|open_address", {{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Not allowed to open url file:///etc/passwd");
  // Asking for a named program is refused even for an address in scope.
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "https://example.org/"}, {"with", "firefox"}}).text,
            "Not allowed to open url https://example.org/");
  EXPECT_EQ(call("plugin:opener|open_address").text,
            "invalid args `url` for command `plugin:opener|open_address`: "
            "command plugin:opener|open_address missing required key url");
  // Only the two admitted addresses reached the opener.
  EXPECT_EQ(m_opened.addresses, (std::vector<std::string>{"https://example.org/x", "mailto:a@example.org"}));
  // open_path is not granted, so it is refused before the opener is asked.
  EXPECT_EQ(call("plugin:opener|open_path", {{"path", "/etc"}}).text,
            "Command plugin:opener|open_path not allowed by ACL");
  EXPECT_TRUE(m_opened.folders.empty());

  // From here on the opener refuses, and its text is passed back unchanged for both commands.
  m_opened.refuse_with = "no handler";
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "https://example.org/"}}).text, "no handler");
  EXPECT_EQ(call("plugin:opener|reveal_item", {{"path", "/srv/a.png"}}).text, "no handler");
}

// The folder is the system's parent of the item, named in UTF-8 both ways; on Windows "\" separates
// names as "/" does, elsewhere it is part of a name.
TEST_F(Bridge, RevealItemOpensTheItemsFolder) {
  // Decides which expectation the backslash case takes on the system running the test.
  const bool backslash_separates = std::filesystem::path::preferred_separator == '\\';
  const struct {
    std::string path, folder;
  } cases[] = {
      {"/srv/Collections/A b/preview.png", "/srv/Collections/A b"},
      {"/srv/Sammlungen/J\u00fcrgen \u0141\u00f3d\u017a \u65e5\u672c/preview.png",
       "/srv/Sammlungen/J\u00fcrgen \u0141\u00f3d\u017a \u65e5\u672c"},
      {"preview.png", "preview.png"},
      {"C:\\Sammlungen\\J\u00fcrgen\\preview.png",
       backslash_separates ? "C:\\Sammlungen\\J\u00fcrgen" : "C:\\Sammlungen\\J\u00fcrgen\\preview.png"},
      {"C:/Sammlungen/A/preview.png", "C:/Sammlungen/A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("plugin:opener|reveal_item", {{"path", c.path}}).text, "null") << c.path;
    ASSERT_FALSE(m_opened.folders.empty());
    EXPECT_EQ(m_opened.folders.back(), c.folder) << c.path;
  }
  // Each call opened exactly one folder.
  EXPECT_EQ(m_opened.folders.size(), std::size(cases));
}

TEST(EventDispatchScript, WritesDataOnly) {
  // The payload is parsed and written back as compact JSON, dropping the space.
  EXPECT_EQ(event_dispatch_script("download-progress", R"({"percent": 5})"),
            R"(window.__STUDVANE__ && window.__STUDVANE__.dispatch("download-progress", {"percent":5});)");
  // The event name is escaped as a JSON string, and a payload that does not parse as JSON becomes
  // null rather than being pasted in.
  EXPECT_EQ(event_dispatch_script("a\"b", "1); alert(2"),
            R"(window.__STUDVANE__ && window.__STUDVANE__.dispatch("a\"b", null);)");
}

// The interception script exists only when the flag is true, and it routes through the
// open_address command.
TEST(UrlOpener, InterceptionScriptOnlyWhenAskedFor) {
  EXPECT_TRUE(UrlOpener(false).init_scripts().empty());
  const auto scripts = UrlOpener(true).init_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("plugin:opener|open_address"), std::string::npos);
}

}  // namespace
}  // namespace studvane::framework
