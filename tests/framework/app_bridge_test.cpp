// The bridge as start-up wires it: the program's commands to the dispatcher, the URL opener to the
// system's launcher.

#include <gtest/gtest.h>

#include "app/application_context.hpp"
#include "app/startup.hpp"
#include "bridge_call.hpp"
#include "framework/command_bridge.hpp"
#include "support/test_support.hpp"

namespace studvane::framework {
namespace {

namespace fs = std::filesystem;
using support::RecordingLauncher;

// Builds the real application context and command handler, with a recording launcher unless a
// subclass swaps the pointer first.
class AppBridge : public ::testing::Test {
 protected:
  // Runs after the constructor, so a subclass constructor that changes m_used_launcher decides
  // which launcher both the opener and the handler's platform get.
  void SetUp() override {
    auto built = app::build_application_context();
    ASSERT_TRUE(built) << built.error();
    // Kept on the heap for the fixture's lifetime because its grant is handed to the bridge below.
    m_context = std::make_unique<ApplicationContext>(std::move(*built));
    std::vector<std::unique_ptr<Extension>> extensions;
    extensions.push_back(url_opener(true, app::openers_of(*m_used_launcher)));
    m_bridge = std::make_unique<CommandBridge>(
        m_context->grant,
        app::command_handler(AppHandle{nullptr, nullptr, platform::Platform{nullptr, m_used_launcher}}),
        std::move(extensions));
  }

  // Every call comes from window main's own page.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return call_through(*m_bridge, name, std::move(args), true, "main");
  }

  std::unique_ptr<ApplicationContext> m_context;
  // Declared before m_used_launcher so that its address is valid when the pointer is initialised.
  RecordingLauncher m_launcher;
  platform::Launcher* m_used_launcher = &m_launcher;
  // Declared last, so it is destroyed before the context and launchers it was built from.
  std::unique_ptr<CommandBridge> m_bridge;
};

TEST_F(AppBridge, ProgramsCommandsReachTheDispatcher) {
  const auto version = call("get_current_version");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.text, "\"1.5.0\"");
  // The capital letter and the trailing space are not normalised away, so the name is unknown.
  EXPECT_EQ(call("Get_current_version ").text, "Command Get_current_version  not found");
  // Window actions outside main's grant are refused before any handler runs.
  EXPECT_EQ(call("plugin:window|close").text, "Command plugin:window|close not allowed by ACL");
}

TEST_F(AppBridge, TheOpenerGoesThroughTheLauncher) {
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "https://example.org/x"}}).text, "null");
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "file:///etc/passwd"}}).text,
            "Not allowed to open url file:///etc/passwd");
  // Only the admitted address reached the launcher; the refused one never did.
  EXPECT_EQ(m_launcher.addresses, (std::vector<std::string>{"https://example.org/x"}));
  EXPECT_EQ(call("plugin:opener|reveal_item", {{"path", "/srv/Collections/A/preview.png"}}).text, "null");
  // The launcher receives the item's parent folder, not the item.
  EXPECT_EQ(m_launcher.folders, (std::vector<std::string>{"/srv/Collections/A"}));
  m_launcher.refuse_with = "no handler";
  // The launcher's refusal text becomes the answer text unchanged.
  EXPECT_EQ(call("plugin:opener|open_address", {{"url", "https://example.org/"}}).text, "no handler");
}

// This machine's launcher, with a stand-in opener that writes down its arguments.
class RevealItem : public AppBridge {
 protected:
  // Set before SetUp runs, so the bridge is wired to the system launcher instead of the recording
  // one.
  RevealItem() { m_used_launcher = &platform::system_launcher(); }
  support::FakeOpener m_opener;
};

TEST_F(RevealItem, TheOpenerGetsAFileUriOfTheItemsFolder) {
  support::TempDir dir;
  // Fixes the working directory so the expected URIs for relative paths are known.
  support::ScopedCwd in(dir.path());
  const auto cwd = fs::current_path();
  // Relative paths, including ones starting with a dash or shaped like an address, are resolved
  // against the working directory and passed as file URIs; the space is percent-encoded as %20.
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
  // The explicit length 9 keeps the embedded NUL byte in the path, which is refused with "Invalid
  // argument".
  EXPECT_EQ(call("plugin:opener|reveal_item", {{"path", std::string("/srv\0/x/y", 9)}}).text, "Invalid argument");
}

}  // namespace
}  // namespace studvane::framework
