#include "core/commands.hpp"

#include <fmt/format.h>

#include "core/bundle_files.hpp"
#include "core/collections.hpp"
#include "core/game_folder.hpp"
#include "core/install.hpp"
#include "core/runtime.hpp"
#include "core/selection_store.hpp"
#include "core/small_commands.hpp"
#include "core/update_check.hpp"

namespace studvane {
namespace {

// `waits`: an asynchronous command whose body waits on the network or the disk; it runs on the
// blocking pool so that it holds no worker another call needs.
enum class Mode { sync, async, waits };

struct CommandRow {
  std::string_view name;
  Mode mode;
  Outcome (*run)(const CommandCall& call);
  // The argument keys it reads, for the runner's help.
  std::string_view keys = {};
};

template <typename T>
std::unexpected<std::string> fail(const std::expected<T, std::string>& e) {
  return std::unexpected(e.error());
}

// Commands that take only `installDirectory` and answer a text.
Outcome on_install_directory(const CommandCall& call,
                             std::expected<std::string, std::string> (*body)(const std::filesystem::path&)) {
  const auto directory = CommandArgs(call).text("installDirectory");
  if (!directory) return fail(directory);
  const auto message = body(*directory);
  if (!message) return fail(message);
  return Json(*message);
}

const CommandRow k_commands[] = {
    {"open_url", Mode::async,
     [](const CommandCall& call) -> Outcome {
       const auto url = CommandArgs(call).text("url");
       if (!url) return fail(url);
       const auto done = open_url(*call.app.platform.launcher, *url);
       if (!done) return fail(done);
       return Json(nullptr);
     },
     "url"},
    {"open_directory", Mode::sync,
     [](const CommandCall& call) -> Outcome {
       const auto path = CommandArgs(call).text("path");
       if (!path) return fail(path);
       const auto done = open_directory(*call.app.platform.launcher, *path);
       if (!done) return fail(done);
       return Json(nullptr);
     },
     "path"},
    {"log_message", Mode::sync,
     [](const CommandCall& call) -> Outcome {
       const auto message = CommandArgs(call).text("message");
       if (!message) return fail(message);
       log_message(*message);
       return Json(nullptr);
     },
     "message"},
    {"get_current_version", Mode::sync,
     [](const CommandCall&) -> Outcome { return Json(std::string(get_current_version())); }},
    {"check_for_updates", Mode::waits,
     [](const CommandCall& call) -> Outcome {
       const auto result = check_for_updates(*call.app.settings);
       if (!result) return fail(result);
       return to_json(*result);
     }},
    {"get_available_collections", Mode::sync,
     [](const CommandCall& call) -> Outcome {
       const auto records = get_available_collections(*call.app.settings);
       if (!records) return fail(records);
       return to_json(*records);
     }},
    {"install_collection", Mode::waits,
     [](const CommandCall& call) -> Outcome {
       const CommandArgs args(call);
       const auto name = args.text("collectionName");
       if (!name) return fail(name);
       const auto directory = args.text("installDirectory");
       if (!directory) return fail(directory);
       const auto result = install_collection(*name, *directory, call.app.events.get(), *call.app.settings);
       if (!result) return fail(result);
       return to_json(*result);
     },
     "collectionName, installDirectory"},
    {"remove_installed_collection", Mode::sync,
     [](const CommandCall& call) { return on_install_directory(call, remove_installed_collection); },
     "installDirectory"},
    {"restore_original", Mode::sync,
     [](const CommandCall& call) { return on_install_directory(call, restore_original); }, "installDirectory"},
    {"get_default_install_directory", Mode::sync,
     [](const CommandCall& call) -> Outcome {
       return Json(get_default_install_directory(*call.app.platform.registry));
     }},
    {"get_steam_debug_info", Mode::sync,
     [](const CommandCall& call) -> Outcome { return to_json(get_steam_debug_info(*call.app.platform.registry)); }},
    {"load_selected_collection", Mode::sync,
     [](const CommandCall&) -> Outcome {
       const auto name = load_selected_collection();
       if (!name) return fail(name);
       return *name ? Json(**name) : Json(nullptr);
     }},
    {"save_selected_collection", Mode::sync,
     [](const CommandCall& call) -> Outcome {
       const auto collection = CommandArgs(call).text_or_null("collection");
       if (!collection) return fail(collection);
       const auto saved = save_selected_collection(*collection);
       if (!saved) return fail(saved);
       return Json(nullptr);
     },
     "collection (a text or null)"},
};

// Exceptions stop here: the page only ever sees a value or an error text.
Outcome run_guarded(const CommandRow& row, const CommandCall& call) {
  try {
    return row.run(call);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void answer(const CommandCall& call, const Outcome& outcome) {
  if (outcome) {
    call.respond(Answer{true, json_text(*outcome)});
  } else {
    call.respond(Answer{false, outcome.error()});
  }
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case T::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case T::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case T::number_float: {
      std::string number = fmt::format("{}", value.get<double>());
      if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
      return fmt::format("floating point `{}`", number);
    }
    case T::string:
      return fmt::format("string {}", value.dump());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::discarded:
      break;
  }
  return "unit value";
}

const nlohmann::json* CommandArgs::member(std::string_view key) const {
  if (!m_call.args.is_object()) return nullptr;
  const auto it = m_call.args.find(key);
  return it == m_call.args.end() ? nullptr : &*it;
}

std::string CommandArgs::reject(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, m_call.name, reason);
}

std::string CommandArgs::bytes_rejection(std::string_view key) const {
  return reject(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 m_call.name, key));
}

std::string CommandArgs::mismatch(std::string_view key, const nlohmann::json& value, std::string_view wanted) const {
  return reject(key, fmt::format("invalid type: {}, expected {}", describe_json_value(value), wanted));
}

std::expected<const nlohmann::json*, std::string> CommandArgs::required(std::string_view key) const {
  if (m_call.bytes_payload) return std::unexpected(bytes_rejection(key));
  const auto* value = member(key);
  if (value == nullptr) {
    return std::unexpected(reject(key, fmt::format("command {} missing required key {}", m_call.name, key)));
  }
  return value;
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  const auto value = required(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(mismatch(key, **value, "a string"));
  return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::text_or_null(std::string_view key) const {
  if (m_call.bytes_payload) return std::unexpected(bytes_rejection(key));
  const auto* value = member(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(mismatch(key, *value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::uint64_t, std::string> CommandArgs::unsigned_integer(std::string_view key) const {
  const auto value = required(key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& number = **value;
  if (!number.is_number_unsigned() && !(number.is_number_integer() && number.get<std::int64_t>() >= 0)) {
    return std::unexpected(mismatch(key, number, "an unsigned integer"));
  }
  return number.get<std::uint64_t>();
}

bool invoke_handler(CommandCall& call) {
  for (const auto& row : k_commands) {
    if (row.name != call.name) continue;
    if (row.mode == Mode::sync) {
      answer(call, run_guarded(row, call));
      return true;
    }
    // The task reads the arguments itself; nothing of the call is examined here.
    auto moved = std::make_shared<CommandCall>(std::move(call));
    auto run = [&row, moved] { answer(*moved, run_guarded(row, *moved)); };
    // A refused job never ran, so its call is answered here instead.
    const auto answer_refusal = [moved](const std::expected<void, std::string>& posted) {
      if (!posted) answer(*moved, std::unexpected(posted.error()));
    };
    if (row.mode == Mode::async) {
      answer_refusal(spawn_task(std::move(run)));
    } else {
      answer_refusal(spawn_task([run = std::move(run), answer_refusal]() mutable {
        answer_refusal(spawn_blocking_detached(std::move(run)));
      }));
    }
    return true;
  }
  return false;
}

std::vector<std::pair<std::string_view, std::string_view>> command_keys() {
  std::vector<std::pair<std::string_view, std::string_view>> list;
  for (const auto& row : k_commands) list.emplace_back(row.name, row.keys);
  return list;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

void dispatch(CommandCall call) {
  if (!invoke_handler(call)) call.respond(Answer{false, command_not_found(call.name)});
}

}  // namespace studvane
