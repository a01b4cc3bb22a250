#pragma once

// The command dispatcher: the one entry of the page's calls into the core.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/call.hpp"
#include "core/events.hpp"
#include "core/records.hpp"
#include "core/settings.hpp"
#include "platform/platform.hpp"

namespace studvane {

// What a call's window gives access to: event delivery, the build's settings, the machine.
struct AppHandle {
  std::shared_ptr<EventSink> events;
  std::shared_ptr<const Settings> settings;
  platform::Platform platform;
};

struct CommandCall {
  std::string name;
  nlohmann::json args;
  // The bridge's raw-bytes form of a call; such a call carries no JSON arguments.
  bool bytes_payload = false;
  AppHandle app;
  Respond respond;
};

// Handles a call of one of the program's commands and returns true; any other name returns false
// and leaves the call untouched.
bool invoke_handler(CommandCall& call);

// Each command's name and the argument keys it reads, in table order.
std::vector<std::pair<std::string_view, std::string_view>> command_keys();

// invoke_handler, answering an unknown name with its refusal.
void invoke_command(CommandCall call);

}  // namespace studvane
