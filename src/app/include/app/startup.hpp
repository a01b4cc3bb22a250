#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "framework/call.hpp"
#include "framework/context.hpp"
#include "framework/url_opener.hpp"

namespace studvane::app {

inline constexpr std::size_t k_context_thread_stack = 8 * 1024 * 1024;
inline constexpr std::string_view k_context_thread_name = "gen-app-context";
inline constexpr int k_fatal_exit_status = 101;

using ContextBuilder = std::function<std::expected<framework::ApplicationContext, std::string>()>;

// What the window layer is handed to carry out the program's commands: each call goes to the
// dispatcher with the handle; a name that is no command goes back untouched.
framework::CommandHandler command_handler(AppHandle app);

// The URL opener's ways of opening, through the launcher.
framework::Openers openers_of(platform::Launcher& launcher);

// Start-up: --help and --version are answered at once; otherwise the environment file, the
// application with the URL opener and the command handler, the context built on its own thread,
// then the event loop. Fatal paths exit with status 101.
void run(int argc, char** argv);

// `run` with another context builder, for the start-up tests.
void run_with(const ContextBuilder& build_context, std::vector<std::string> arguments = {});

}  // namespace studvane::app
