/*
 * Starts the windowed program. run prints help or the version when asked, before the window layer
 * is touched. Otherwise run_with marks the event-loop thread and loads the .env file. It then
 * configures the builder with the URL opener and a command handler. That handler's app handle
 * carries a window event sink, the compiled settings and the system platform. The context is built
 * on its own 8 MiB thread, and then the event loop runs. If thread creation, context building or
 * the loop fails, the process ends through fatal with status 101.
 */
#include "app/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/application_context.hpp"
#include "config/version.hpp"
#include "core/dotenv.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "framework/application.hpp"
#include "platform/platform.hpp"

namespace studvane::app {
namespace {

// std::_Exit skips destructors and atexit handlers, so both streams are flushed first or buffered
// output would be lost.
[[noreturn]] void fatal(std::string_view message) {
  std::fputs(fmt::format("{}\n", message).c_str(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(k_fatal_exit_status);
}

// Runs the builder on a named thread with a larger stack. An error value or an exception there
// becomes one line on stderr, and the caller only checks whether a context was stored.
framework::ApplicationContext build_context_on_thread(const ContextBuilder& build_context) {
  std::optional<framework::ApplicationContext> context;
  const auto built_on_thread = [&build_context, &context] {
    std::string failure;
    try {
      auto built = build_context();
      if (built) {
        context = std::move(*built);
      } else {
        failure = built.error();
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // The failure line is printed only when no context came out, whether the cause was an error
    // value or an exception.
    if (!context) {
      std::fputs(fmt::format("thread '{}' failed: {}\n", k_context_thread_name, failure).c_str(), stderr);
    }
  };
  const auto ran =
      platform::run_on_new_thread(std::string(k_context_thread_name), k_context_thread_stack, built_on_thread);
  if (!ran) fatal(fmt::format("unable to create thread with 8MiB stack: {}", ran.error()));
  // The message here is generic; the detail was already printed by the builder thread.
  if (!context) fatal("the generated application context failed during creation");
  return std::move(*context);
}

// The core's events reach the page through the window.
class WindowEvents final : public EventSink {
 public:
  // Every event name and JSON payload is passed to the window unchanged.
  void emit(std::string_view name, std::string_view payload_json) override {
    framework::emit_event(name, payload_json);
  }
};

constexpr std::string_view k_help = R"(Usage: studvane [--help | --version]

Studvane swaps the boot artwork of Football Manager 26, installed through Steam, for one of the
boot collections in a Collections folder, after backing up the game's own bundle, and puts the
game's bundle back from the Restore collection.

It looks for the folder Collections in the folder it is started from, then in the folder above
it (the list of collections also looks beside the program). Started from the desktop's menu it
runs in your home folder: keep your collections in ~/Collections. A .env file there, or in a
folder above, sets only the proxy variables for the program's own requests.

studvane-invoke runs the same commands without a window, one at a time, from the current
folder; see studvane-invoke --help.

Options:
  --help        show this text and exit
  --version     show the version and exit
  --automation  let WebKitWebDriver drive the window (for the end-to-end tests)
)";

// Prints the help or the version when an argument asks for one (the first such argument counts);
// true when it did.
bool answer_command_line(const std::vector<std::string>& arguments) {
  // The first of --help, -h or --version decides. For example, ["--version", "--help"] prints only
  // the version.
  for (const auto& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::fwrite(k_help.data(), 1, k_help.size(), stdout);
      return true;
    }
    if (argument == "--version") {
      std::fputs(fmt::format("{} {}\n", config::k_product_name, config::k_version).c_str(), stdout);
      return true;
    }
  }
  return false;
}

}  // namespace

framework::CommandHandler command_handler(AppHandle app) {
  // The name, arguments and responder are moved into the CommandCall. If invoke_handler declines
  // the call, they are moved back so the window layer gets the call as it came.
  return [app = std::move(app)](framework::Call& call) {
    CommandCall command{std::move(call.name), std::move(call.args), call.bytes_payload, app, std::move(call.respond)};
    if (invoke_handler(command)) return true;
    call.name = std::move(command.name);
    call.args = std::move(command.args);
    call.respond = std::move(command.respond);
    return false;
  };
}

framework::Openers openers_of(platform::Launcher& launcher) {
  // Both lambdas hold a reference to the launcher, so it must outlive the openers they return.
  return {[&launcher](const std::string& address) { return launcher.open_address(address); },
          [&launcher](const std::string& folder) { return launcher.open_folder(folder); }};
}

void run_with(const ContextBuilder& build_context, std::vector<std::string> arguments) {
  // This thread runs the window's event loop.
  mark_event_loop_thread();
  // No file, an unreadable one and a malformed line are all silent; left-out variables get a line.
  (void)load_dotenv();
  auto builder = framework::Builder::with_defaults();
  const platform::Platform platform = platform::system_platform();
  builder.extension(framework::url_opener(true, openers_of(*platform.launcher)));
  builder.invoke_handler(command_handler(
      AppHandle{std::make_shared<WindowEvents>(), std::make_shared<const Settings>(compiled_settings()), platform}));
  builder.arguments(std::move(arguments));
  // The context is built only after the builder is fully configured, just before run consumes
  // both. RunEvents are ignored.
  auto context = build_context_on_thread(build_context);
  const auto ran = std::move(builder).run(std::move(context), [](framework::RunEvent) {});
  if (!ran) fatal(fmt::format("error while running the Studvane application: {}", ran.error()));
}

void run(int argc, char** argv) {
  // argv[0] is dropped when present. With argc of 0, std::min keeps the range empty.
  std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  // Answered before the window layer is touched, so they need no display.
  if (answer_command_line(arguments)) return;
  run_with(build_application_context, std::move(arguments));
}

}  // namespace studvane::app
