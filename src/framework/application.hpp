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

  // Creates the context's windows, shows their start pages and runs the event loop on this
  // thread; the process ends when the loop stops. Returns only when that cannot be done.
  std::expected<void, std::string> run(ApplicationContext context, EventCallback on_event) &&;

 private:
  Builder() = default;
  std::vector<std::unique_ptr<Extension>> m_extensions;
  CommandHandler m_handler = [](CommandCall&) { return false; };
};

// The process's own arguments (without the program name).
std::vector<std::string> process_arguments();

}  // namespace studvane::framework
