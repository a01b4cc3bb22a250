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

// One answer per call: success carries a JSON text, failure the error text itself.
struct Answer {
  bool ok = false;
  std::string text;
};

struct CommandCall {
  std::string name;
  nlohmann::json args;
  // The bridge's raw-bytes form of a call; such a call carries no JSON arguments.
  bool bytes_payload = false;
  AppHandle app;
  std::function<void(Answer)> respond;
};

// Handles a call of one of the program's commands and returns true; any other name returns false
// and leaves the call untouched.
bool invoke_handler(CommandCall& call);

// Each command's name and the argument keys it reads, in table order.
std::vector<std::pair<std::string_view, std::string_view>> command_keys();

// The refusal of a name that is not a command.
std::string command_not_found(std::string_view name);

// invoke_handler, answering an unknown name with its refusal.
void dispatch(CommandCall call);

// Reads a command's arguments by key, with the rejection texts of a missing or mistyped argument.
class CommandArgs {
 public:
  explicit CommandArgs(const CommandCall& call) : m_call(call) {}
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> text_or_null(std::string_view key) const;
  std::expected<std::uint64_t, std::string> unsigned_integer(std::string_view key) const;

 private:
  std::string reject(std::string_view key, std::string_view reason) const;
  std::string bytes_rejection(std::string_view key) const;
  std::string mismatch(std::string_view key, const nlohmann::json& value, std::string_view wanted) const;
  std::expected<const nlohmann::json*, std::string> required(std::string_view key) const;
  const nlohmann::json* member(std::string_view key) const;
  const CommandCall& m_call;
};

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "sequence", "map", ...
std::string describe_json_value(const nlohmann::json& value);

using Outcome = std::expected<Json, std::string>;

}  // namespace studvane
