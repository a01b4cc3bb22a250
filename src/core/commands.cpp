/*
 * Maps each command name the page can call to its handler and decides where the handler runs.
 * invoke_handler finds the row by name in the static table. It either runs the row on the caller's
 * thread or hands the call to the async runtime, and the call is answered through its respond
 * function. Handlers read their arguments with CommandArgs, call into the core, and return JSON or
 * the core's error text. command_keys lists the same table for the runner's help.
 */
#include "core/commands.hpp"

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/bundle_files.hpp"
#include "core/collections.hpp"
#include "core/desktop_open.hpp"
#include "core/diagnostics.hpp"
#include "core/game_folder.hpp"
#include "core/install.hpp"
#include "core/runtime.hpp"
#include "core/selection_store.hpp"
#include "core/update_check.hpp"
#include "core/version.hpp"

namespace studvane {
namespace {

// Where a command's body runs: at once on the calling thread, as a task on the async runtime, or
// as a task that hands its body, which waits on the network or the disk, to the blocking pool so
// that it holds no worker another call needs.
enum class RunsOn { caller, task, blocking_pool };

// One entry of the dispatch table: run takes the call by const reference and returns the JSON
// result or the error text.
struct CommandRow {
  std::string_view name;
  RunsOn runs_on;
  CommandResult (*run)(const CommandCall& call);
  // The argument keys it reads, for the runner's help.
  std::string_view keys = {};
};

// Carries only the error text over, so a failure of any value type can be returned as a
// CommandResult.
template <typename T>
std::unexpected<std::string> fail(const std::expected<T, std::string>& e) {
  return std::unexpected(e.error());
}

// Commands that take only `installDirectory` and answer a text.
CommandResult on_install_directory(const CommandCall& call,
                                   std::expected<std::string, std::string> (*body)(const std::filesystem::path&)) {
  // The argument text becomes a path through path_from_utf8, so the body gets the platform's
  // native form.
  const auto directory = CommandArgs(call).text("installDirectory");
  if (!directory) return fail(directory);
  const auto message = body(files::path_from_utf8(*directory));
  if (!message) return fail(message);
  return Json(*message);
}

// Searched in order by invoke_handler, which takes the first row with the call's name; keys serve
// only the help listing.
const CommandRow k_commands[] = {
    {"open_url", RunsOn::task,
     [](const CommandCall& call) -> CommandResult {
       const auto url = CommandArgs(call).text("url");
       if (!url) return fail(url);
       const auto done = open_url(*call.app.platform.launcher, *url);
       if (!done) return fail(done);
       return Json(nullptr);
     },
     "url"},
    {"open_directory", RunsOn::caller,
     [](const CommandCall& call) -> CommandResult {
       const auto path = CommandArgs(call).text("path");
       if (!path) return fail(path);
       const auto done = open_directory(*call.app.platform.launcher, *path);
       if (!done) return fail(done);
       return Json(nullptr);
     },
     "path"},
    {"log_message", RunsOn::caller,
     [](const CommandCall& call) -> CommandResult {
       const auto message = CommandArgs(call).text("message");
       if (!message) return fail(message);
       log_message(*message);
       return Json(nullptr);
     },
     "message"},
    {"get_current_version", RunsOn::caller,
     [](const CommandCall&) -> CommandResult { return Json(std::string(get_current_version())); }},
    {"check_for_updates", RunsOn::blocking_pool,
     [](const CommandCall& call) -> CommandResult {
       const auto result = check_for_updates(*call.app.settings);
       if (!result) return fail(result);
       return to_json(*result);
     }},
    {"get_available_collections", RunsOn::caller,
     [](const CommandCall& call) -> CommandResult {
       const auto records = get_available_collections(*call.app.settings);
       if (!records) return fail(records);
       return to_json(*records);
     }},
    {"install_collection", RunsOn::blocking_pool,
     [](const CommandCall& call) -> CommandResult {
       const CommandArgs args(call);
       const auto name = args.text("collectionName");
       if (!name) return fail(name);
       const auto directory = args.text("installDirectory");
       if (!directory) return fail(directory);
       const auto result =
           install_collection(*name, files::path_from_utf8(*directory), call.app.events.get(), *call.app.settings);
       if (!result) return fail(result);
       return to_json(*result);
     },
     "collectionName, installDirectory"},
    {"remove_installed_collection", RunsOn::caller,
     [](const CommandCall& call) { return on_install_directory(call, remove_installed_collection); },
     "installDirectory"},
    {"restore_original", RunsOn::caller,
     [](const CommandCall& call) { return on_install_directory(call, restore_original); }, "installDirectory"},
    {"get_default_install_directory", RunsOn::caller,
     [](const CommandCall& call) -> CommandResult {
       return Json(get_default_install_directory(*call.app.platform.steam));
     }},
    {"get_steam_debug_info", RunsOn::caller,
     [](const CommandCall& call) -> CommandResult { return to_json(get_steam_debug_info(*call.app.platform.steam)); }},
    {"load_selected_collection", RunsOn::caller,
     [](const CommandCall&) -> CommandResult {
       const auto name = load_selected_collection();
       if (!name) return fail(name);
       // The outer check is the read's failure; the inner optional is empty when nothing was
       // saved, and that is answered as null.
       return *name ? Json(**name) : Json(nullptr);
     }},
    {"save_selected_collection", RunsOn::caller,
     [](const CommandCall& call) -> CommandResult {
       // A null argument is passed on as an empty optional rather than rejected.
       const auto collection = CommandArgs(call).text_or_null("collection");
       if (!collection) return fail(collection);
       const auto saved = save_selected_collection(*collection);
       if (!saved) return fail(saved);
       return Json(nullptr);
     },
     "collection (a text or null)"},
};

}  // namespace

// Only the first row with a matching name is used. Caller rows answer before this returns. Other
// rows answer later, from the runtime, and their call is moved out, which leaves the caller's
// CommandCall moved-from.
bool invoke_handler(CommandCall& call) {
  for (const auto& row : k_commands) {
    if (row.name != call.name) continue;
    if (row.runs_on == RunsOn::caller) {
      answer(call.respond, guarded([&] { return row.run(call); }));
      return true;
    }
    // The task reads the arguments itself; nothing of the call is examined here.
    auto moved = std::make_shared<CommandCall>(std::move(call));
    // row refers to an element of the static table, so capturing it by reference stays valid after
    // this returns; the shared pointer keeps the call alive until the job runs.
    auto run = [&row, moved] { answer(moved->respond, guarded([&] { return row.run(*moved); })); };
    // A refused job never ran, so its call is answered here instead.
    const auto answer_refusal = [moved](const std::expected<void, std::string>& posted) {
      if (!posted) answer(moved->respond, std::unexpected(posted.error()));
    };
    // A task row posts the job once. A blocking_pool row posts a task that itself posts the job,
    // detached, to the blocking pool, and a refusal at either stage answers the call through
    // answer_refusal.
    if (row.runs_on == RunsOn::task) {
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

// Rows without keys give an empty view.
std::vector<std::pair<std::string_view, std::string_view>> command_keys() {
  std::vector<std::pair<std::string_view, std::string_view>> list;
  for (const auto& row : k_commands) list.emplace_back(row.name, row.keys);
  return list;
}

// Unknown names are answered here with ok false and the refusal text, so an unknown name also gets
// an answer.
void invoke_command(CommandCall call) {
  if (!invoke_handler(call)) call.respond(Answer{false, command_not_found(call.name)});
}

}  // namespace studvane
