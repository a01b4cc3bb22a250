/*
 * Answers commands and reads their arguments. answer sends a successful result as JSON text and a
 * failure as its message. The CommandArgs readers look keys up in the argument object. Every
 * failure they report goes through reject as "invalid args `key` for command `name`: reason". A
 * call that carried a bytes payload is refused by all three readers, whatever key is asked for.
 */
#include "base/call.hpp"

#include <fmt/format.h>

namespace studvane {

void answer(const Respond& respond, const CommandResult& outcome) {
  if (outcome) {
    respond(Answer{true, json_text(*outcome)});
  } else {
    respond(Answer{false, outcome.error()});
  }
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// Arguments that are not a JSON object read as absent for every key, the same as a missing key.
const nlohmann::json* CommandArgs::member(std::string_view key) const {
  if (!m_args.is_object()) return nullptr;
  const auto it = m_args.find(key);
  return it == m_args.end() ? nullptr : &*it;
}

std::string CommandArgs::reject(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, m_name, reason);
}

std::string CommandArgs::bytes_rejection(std::string_view key) const {
  return reject(
      key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", m_name, key));
}

std::string CommandArgs::mismatch(std::string_view key, const nlohmann::json& value, std::string_view wanted) const {
  return reject(key, fmt::format("invalid type: {}, expected {}", describe_json_value(value), wanted));
}

std::expected<const nlohmann::json*, std::string> CommandArgs::required(std::string_view key) const {
  // The bytes payload is checked before the lookup, so such a call always gets the bytes rejection
  // rather than a missing-key text.
  if (m_bytes_payload) return std::unexpected(bytes_rejection(key));
  const auto* value = member(key);
  if (value == nullptr) {
    return std::unexpected(reject(key, fmt::format("command {} missing required key {}", m_name, key)));
  }
  return value;
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  const auto value = required(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(mismatch(key, **value, "a string"));
  return (*value)->get<std::string>();
}

// Unlike text, a key that is absent or JSON null gives an empty optional; only other types are
// rejected.
std::expected<std::optional<std::string>, std::string> CommandArgs::text_or_null(std::string_view key) const {
  if (m_bytes_payload) return std::unexpected(bytes_rejection(key));
  const auto* value = member(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(mismatch(key, *value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::uint64_t, std::string> CommandArgs::unsigned_integer(std::string_view key) const {
  const auto value = required(key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& number = **value;
  // Accepts an unsigned number or a signed integer of at least 0. So 0 stored as signed passes,
  // while -1 and 2.5 are reported as mismatches.
  if (!number.is_number_unsigned() && !(number.is_number_integer() && number.get<std::int64_t>() >= 0)) {
    return std::unexpected(mismatch(key, number, "an unsigned integer"));
  }
  return number.get<std::uint64_t>();
}

}  // namespace studvane
