#pragma once

// The window layer's public face: an application builder that takes extensions and a command
// handler, and runs the one window of the application context on GTK and WebKitGTK.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/context.hpp"
#include "framework/extension.hpp"

namespace studvane::framework {

enum class RunEvent { ready, exit };
using EventCallback = std::function<void(RunEvent)>;

class Builder {
 public:
  static Builder with_defaults();

  Builder& extension(std::unique_ptr<Extension> extension);
  // Replaces the default handler, which handles no command.
  Builder& invoke_handler(CommandHandler handler);
  // The program's arguments, without its name; "--automation" lets WebDriver drive the window.
  Builder& arguments(std::vector<std::string> arguments);

  // Creates the context's windows, shows their start pages and runs the event loop on this
  // thread; the process ends when the loop stops. Returns only when that cannot be done.
  std::expected<void, std::string> run(ApplicationContext context, EventCallback on_event) &&;

 private:
  Builder() = default;
  std::vector<std::unique_ptr<Extension>> m_extensions;
  CommandHandler m_handler = [](Call&) { return false; };
  std::vector<std::string> m_arguments;
};

// Hands an event to the page from any thread: it reaches the page on the main thread, when the page
// listens to it.
void emit_event(std::string_view name, std::string_view payload_json);

}  // namespace studvane::framework
