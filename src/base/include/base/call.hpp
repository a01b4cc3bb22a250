#pragma once

// What a call of the page comes to, whoever carries it out: one answer, the reading of its
// arguments, and exceptions turned into error texts.

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace studvane {

// One answer per call: success carries a JSON text, failure the error text itself.
struct Answer {
  bool ok = false;
  std::string text;
};

using Respond = std::function<void(Answer)>;

// What a command comes to: its value, or the error text the page is answered with.
using CommandResult = std::expected<Json, std::string>;

// Answers with the outcome: its value as compact JSON, or its error text.
void answer(const Respond& respond, const CommandResult& outcome);

// Runs the body; an exception becomes its error text, so the page only ever sees a value or an error.
template <typename F>
CommandResult guarded(F&& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The refusal of a name that is not a command.
std::string command_not_found(std::string_view name);

// Reads a call's arguments by key, with the rejection texts of a missing or mistyped argument.
class CommandArgs {
 public:
  CommandArgs(std::string_view name, const nlohmann::json& args, bool bytes_payload)
      : m_name(name), m_args(args), m_bytes_payload(bytes_payload) {}
  // Any call with a name, its arguments and whether it came as raw bytes.
  template <typename Call>
  explicit CommandArgs(const Call& call) : CommandArgs(call.name, call.args, call.bytes_payload) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> text_or_null(std::string_view key) const;
  std::expected<std::uint64_t, std::string> unsigned_integer(std::string_view key) const;

 private:
  std::string reject(std::string_view key, std::string_view reason) const;
  std::string bytes_rejection(std::string_view key) const;
  std::string mismatch(std::string_view key, const nlohmann::json& value, std::string_view wanted) const;
  std::expected<const nlohmann::json*, std::string> required(std::string_view key) const;
  const nlohmann::json* member(std::string_view key) const;

  std::string_view m_name;
  const nlohmann::json& m_args;
  bool m_bytes_payload;
};

}  // namespace studvane
