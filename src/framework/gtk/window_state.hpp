#pragma once

// Private to the window layer: what the GTK callbacks share. Everything here is touched on the
// main thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/command_bridge.hpp"
#include "framework/context.hpp"

namespace studvane::framework {

struct WindowState {
  ApplicationContext context;
  std::unique_ptr<CommandBridge> bridge;
  GtkApplication* application = nullptr;
  const WindowConfig* config = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string window_label;
  std::string webview_label;
};

// Runs the function on the main thread: at once when called there, else from the main loop.
void run_on_main(std::function<void()> function);
void mark_main_thread();

void register_schemes(WebKitWebContext* context, WindowState* state);
void connect_script_bridge(WebKitUserContentManager* manager, WindowState* state);
void deliver_event(WindowState* state, const std::string& event, const std::string& payload_json);

}  // namespace studvane::framework
