#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "framework/context.hpp"

namespace studvane::app {

inline constexpr std::size_t k_context_thread_stack = 8 * 1024 * 1024;
inline constexpr std::string_view k_context_thread_name = "gen-app-context";
inline constexpr int k_fatal_exit_status = 101;

using ContextBuilder = std::function<std::expected<framework::ApplicationContext, std::string>()>;

// Start-up: the environment file, the application with the URL opener and the command handler,
// the context built on its own thread, then the event loop. Fatal paths exit with status 101.
void run();

// `run` with another context builder, for the start-up tests.
void run_with(const ContextBuilder& build_context);

}  // namespace studvane::app
