#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace studvane::support {
namespace {

// No display: a start-up that got as far as the window would fail there instead.
const std::map<std::string, std::optional<std::string>> k_no_display{
    {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"https_proxy", std::nullopt}};

TEST(Startup, FailedContextExitsWith101BeforeAnyWindow) {
  TempDir folder;
  fs::create_directories(folder / "inner");
  write_file(folder / ".env", "STUDVANE_PROBE_VALUE=from-dotenv\nhttps_proxy=http://127.0.0.1:9\n");
  const auto result = run_program(STUDVANE_PROBE_PATH, {"fail-context"}, folder / "inner", k_no_display);
  EXPECT_EQ(result.exit_code, 101);
  // The context thread runs after the .env file is loaded (its proxy settings only), with its
  // name and an 8 MiB stack.
  EXPECT_EQ(result.err,
            "probe: stack 8388608\n"
            "probe: thread gen-app-context\n"
            "probe: https_proxy=http://127.0.0.1:9\n"
            "probe: STUDVANE_PROBE_VALUE=(unset)\n"
            "thread 'gen-app-context' failed: probe context failure\n"
            "the generated application context failed during creation\n");
  EXPECT_EQ(result.out, "Ignored .env variables (only proxy settings are taken): STUDVANE_PROBE_VALUE\n");
}

TEST(Startup, ThreadThatCannotBeCreatedExitsWith101) {
  TempDir folder;
  const auto result = run_program(STUDVANE_PROBE_PATH, {"no-thread"}, folder.path(), k_no_display);
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_EQ(result.err, "unable to create thread with 8MiB stack: Resource temporarily unavailable\n");
}

TEST(Startup, ApplicationThatCannotRunExitsWith101) {
  TempDir folder;
  const auto result = run_program(STUDVANE_PROGRAM_PATH, {}, folder.path(), k_no_display);
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_EQ(result.err, "error while running the Studvane application: cannot open a display for the window\n");
}

// Both are answered before the window layer is touched, so no display is needed; the first of
// them counts, wherever it stands.
TEST(Startup, HelpAndVersionAnswerWithoutADisplay) {
  TempDir folder;
  const std::string version = "Studvane 1.5.0\n";
  const struct {
    std::vector<std::string> args;
    bool help;
  } cases[] = {{{"--version"}, false},
               {{"--help"}, true},
               {{"-h"}, true},
               {{"--automation", "--help"}, true},
               {{"--version", "--help"}, false},
               {{"--help", "--version"}, true}};
  for (const auto& [args, help] : cases) {
    SCOPED_TRACE(args.size() > 1 ? args.front() + " " + args.back() : args.front());
    const auto result = run_program(STUDVANE_PROGRAM_PATH, args, folder.path(), k_no_display);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    if (!help) {
      EXPECT_EQ(result.out, version);
      continue;
    }
    EXPECT_TRUE(result.out.starts_with("Usage: studvane [--help | --version]\n")) << result.out;
    for (const char* told : {"Football Manager 26", "Collections", "~/Collections", "studvane-invoke"}) {
      EXPECT_NE(result.out.find(told), std::string::npos) << told;
    }
  }
}

}  // namespace
}  // namespace studvane::support
