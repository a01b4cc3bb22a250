#include "framework/command_bridge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>

#include "app/application_context.hpp"
#include "app/startup.hpp"
#include "framework/url_opener.hpp"
#include "support/test_support.hpp"

namespace studvane::framework {
namespace {

namespace fs = std::filesystem;
using support::RecordingLauncher;

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = app::build_application_context();
    ASSERT_TRUE(built) << built.error();
    m_context = std::make_unique<ApplicationContext>(std::move(*built));
    std::vector<std::unique_ptr<Extension>> extensions;
    extensions.push_back(url_opener(true, app::openers_of(*m_used_launcher)));
    // The real dispatcher answers the program's own commands.
    auto program = app::command_handler(AppHandle{nullptr, nullptr, platform::Platform{nullptr, m_used_launcher}});
    m_bridge = std::make_unique<CommandBridge>(
        m_context->grant,
        [this, program](Call& call) {
          m_handled.push_back(call.name);
          if (call.name == "echo") {
            call.respond(Answer{true, call.args.dump()});
            return true;
          }
          return program(call);
        },
        std::move(extensions));
  }

  // Routes a call and waits for its one answer; counts answers given.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(), bool own_page = true,
              const std::string& label = "main") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<int>(0);
    IncomingCall incoming{name, std::move(args), false, own_page, label, label, [promise, answers](Answer a) {
                            if ((*answers)++ == 0) promise->set_value(std::move(a));
                          }};
    m_bridge->invoke(std::move(incoming));
    Answer answer = promise->get_future().get();
    EXPECT_EQ(*answers, 1) << name;
    return answer;
  }

  std::unique_ptr<ApplicationContext> m_context;
  RecordingLauncher m_launcher;
  platform::Launcher* m_used_launcher = &m_launcher;
  std::vector<std::string> m_handled;
  std::unique_ptr<CommandBridge> m_bridge;
};

TEST_F(Bridge, PlainNamesGoToTheProgramsHandler) {
  const auto echoed = call("echo", {{"a", 1}});
  EXPECT_TRUE(echoed.ok);
  EXPECT_EQ(echoed.text, R"({"a":1})");
  const auto version = call("get_current_version");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.text, "\"1.5.0\"");
  const auto unknown = call("Get_current_version ");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "Command Get_current_version  not found");
  // A name that looks like the module form but is not one is the program's own.
  EXPECT_EQ(call("plugin:event").text, "Command plugin:event not found");
  EXPECT_EQ(m_handled,
            (std::vector<std::string>{"echo", "get_current_version", "Get_current_version ", "plugin:event"}));
}

TEST_F(Bridge, CallsFromAnyOtherPageAreRefusedAndNothingRuns) {
  const auto own = call("echo", nlohmann::json::object(), false);
  EXPECT_FALSE(own.ok);
  EXPECT_EQ(own.text, "Command echo refused: calls are served only to the program's own page");
  const auto module = call("plugin:opener|open_address", {{"url", "https://example.org/"}}, false);
  EXPECT_EQ(module.text, "Command plugin:opener|open_address not allowed by ACL");
  EXPECT_TRUE(m_handled.empty());
  EXPECT_TRUE(m_launcher.addresses.empty());
  EXPECT_FALSE(m_bridge->listeners().listened("download-progress"));
  call("plugin:event|listen", {{"event", "download-progress"}, {"handler", 1}}, false);
  EXPECT_FALSE(m_bridge->listeners().listened("download-progress"));
}

TEST_F(Bridge, ListenAndUnlistenKeepTheListenedEvents) {
  const auto first =
      call("plugin:event|listen", {{"event", "download-progress"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text, "3");
  call("plugin:event|listen", {{"event", "download-progress"}, {"handler", 4}});
  EXPECT_TRUE(m_bridge->listeners().listened("download-progress"));
  EXPECT_FALSE(m_bridge->listeners().listened("other"));
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "download-progress"}, {"eventId", 3}}).text, "null");
  EXPECT_TRUE(m_bridge->listeners().listened("download-progress"));
  call("plugin:event|unlisten", {{"event", "download-progress"}, {"eventId", 4}});
  EXPECT_FALSE(m_bridge->listeners().listened("download-progress"));

  EXPECT_EQ(call("plugin:event|listen", {{"event", "x"}}).text,
            "invalid args `handler` for command `plugin:event|listen`: "
            "command plugin:event|listen missing required key handler");
  EXPECT_EQ(call("plugin:event|listen", {{"event", "x"}, {"handler", -1}}).text,
            "invalid args `handler` for command `plugin:event|listen`: "
            "invalid type: integer `-1`, expected an unsigned integer");
  EXPECT_EQ(call("plugin:event|listen", {{"event", "x"}, {"handler", 1}}, true, "Main").text,
            "Command plugin:event|listen not allowed by ACL");
  EXPECT_FALSE(m_bridge->listeners().listened("x"));
}

TEST_F(Bridge, GrantedCommandsThisLayerDoesNotCarryOutSaySo) {
  for (const auto* name : {"plugin:app|version", "plugin:window|title", "plugin:event|emit", "plugin:menu|create"}) {
    const auto answer = call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text,
              fmt::format("Command {} is granted but this program's window layer does not carry it out", name));
  }
  EXPECT_TRUE(m_handled.empty());
}

TEST_F(Bridge, UrlOpenerOpensOnlyAddressesInItsScope) {
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "https://example.org/x"}}).text, "null");
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "mailto:a@example.org"}}).text, "null");
  const auto refused = call("plugin:opener|open_address", {{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "https://example.org/"}, {"with", "firefox"}}).text,
            "Not allowed to open url https://example.org/");
  EXPECT_EQ(call("plugin:opener|open_address").text,
            "invalid args `url` for command `plugin:opener|open_address`: "
            "command plugin:opener|open_address missing required key url");
  EXPECT_EQ(m_launcher.addresses, (std::vector<std::string>{"https://example.org/x", "mailto:a@example.org"}));

  EXPECT_EQ(call("plugin:opener|reveal_item", {{"path", "/srv/Collections/A/preview.png"}}).text, "null");
  EXPECT_EQ(m_launcher.folders, (std::vector<std::string>{"/srv/Collections/A"}));
  EXPECT_EQ(call("plugin:opener|open_path", {{"path", "/etc"}}).text,
            "Command plugin:opener|open_path not allowed by ACL");
  EXPECT_EQ(m_launcher.folders.size(), 1u);
}

TEST_F(Bridge, OpenerFailureIsTheLaunchersText) {
  m_launcher.refuse_with = "no handler";
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "https://example.org/"}}).text, "no handler");
}

// This machine's launcher, with a stand-in opener that writes down its arguments.
class RevealItem : public Bridge {
 protected:
  RevealItem() { m_used_launcher = &platform::system_launcher(); }
  support::FakeOpener m_opener;
};

TEST_F(RevealItem, TheOpenerGetsAFileUriOfTheItemsFolder) {
  support::TempDir dir;
  support::ScopedCwd in(dir.path());
  const auto cwd = fs::current_path();
  const struct {
    std::string path, argument;
  } cases[] = {
      {"/srv/Collections/A b/preview.png", "1 [file:///srv/Collections/A%20b]"},
      {"--help", "1 [file://" + (cwd / "--help").string() + "]"},
      {"-x/preview.png", "1 [file://" + (cwd / "-x").string() + "]"},
      {"steam://run/1", "1 [file://" + cwd.string() + "/steam://run" + "]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("plugin:opener|reveal_item", {{"path", c.path}}).text, "null") << c.path;
    EXPECT_EQ(m_opener.next_arguments(), c.argument) << c.path;
  }
  EXPECT_EQ(call("plugin:opener|reveal_item", {{"path", std::string("/srv\0/x/y", 9)}}).text, "Invalid argument");
}

TEST(EventDispatchScript, WritesDataOnly) {
  EXPECT_EQ(event_dispatch_script("download-progress", R"({"percent": 5})"),
            R"(window.__STUDVANE__ && window.__STUDVANE__.dispatch("download-progress", {"percent":5});)");
  EXPECT_EQ(event_dispatch_script("a\"b", "1); alert(2"),
            R"(window.__STUDVANE__ && window.__STUDVANE__.dispatch("a\"b", null);)");
}

TEST(UrlOpener, InterceptionScriptOnlyWhenAskedFor) {
  EXPECT_TRUE(UrlOpener(false).init_scripts().empty());
  const auto scripts = UrlOpener(true).init_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("plugin:opener|open_address"), std::string::npos);
}

}  // namespace
}  // namespace studvane::framework
