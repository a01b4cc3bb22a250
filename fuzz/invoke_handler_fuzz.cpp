// Any command name and any JSON arguments through invoke_handler: exactly one answer for a
// command, the call untouched for any other name, and the argument rejections as the dispatcher
// words them. Commands run against the sandbox; none that reach the network or write elsewhere.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.hpp"
#include "fuzz_support.hpp"

using namespace studvane;
using namespace studvane::fuzzing;

namespace {

// text must be present and a string; text_or_null may be absent, a string or null.
enum class Key { text, text_or_null };

// keys are listed in the order expected_rejection checks them, and the first key that fails
// decides the expected rejection.
struct Command {
  std::string_view name;
  std::vector<std::pair<std::string_view, Key>> keys;
  // Its folder argument is replaced by the sandbox's game folder, so nothing outside is written.
  bool writes_install_directory = false;
};

// There are twelve commands plus four names that must not match: one differs in case, one has a
// trailing space, one has a trailing NUL inside an 18-byte view, and one is empty.
// check_for_updates appears only in its NUL-suffixed form, so it is never dispatched.
const std::vector<Command>& commands() {
  static const std::vector<Command> list = {
      {"get_available_collections", {}},
      {"get_default_install_directory", {}},
      {"get_steam_debug_info", {}},
      {"load_selected_collection", {}},
      {"save_selected_collection", {{"collection", Key::text_or_null}}},
      {"install_collection", {{"collectionName", Key::text}, {"installDirectory", Key::text}}, true},
      {"remove_installed_collection", {{"installDirectory", Key::text}}, true},
      {"restore_original", {{"installDirectory", Key::text}}, true},
      {"open_url", {{"url", Key::text}}},
      {"open_directory", {{"path", Key::text}}},
      {"log_message", {{"message", Key::text}}},
      {"get_current_version", {}},
      // Names that are no command: the call must come back untouched.
      {"Get_current_version", {}},
      {"log_message ", {}},
      {std::string_view("check_for_updates\0", 18), {}},
      {"", {}},
  };
  return list;
}

// Compares both length and bytes, so "check_for_updates\0" does not equal the plain name.
bool is_command(std::string_view name) {
  static const std::string_view names[] = {"get_available_collections",
                                           "get_default_install_directory",
                                           "get_steam_debug_info",
                                           "load_selected_collection",
                                           "save_selected_collection",
                                           "install_collection",
                                           "remove_installed_collection",
                                           "restore_original",
                                           "open_url",
                                           "open_directory",
                                           "log_message",
                                           "get_current_version",
                                           "check_for_updates"};
  for (const auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// Built once per process: collection Alpha holds the bundle and a preview, Restore holds only the
// bundle, and game starts empty. Later inputs see whatever earlier runs left in game.
const fs::path& game_folder() {
  static const fs::path folder = [] {
    const fs::path collections = sandbox() / "work" / "Collections";
    const std::string bundle = "art-characters-shared-player_assets_all.bundle";
    fs::create_directories(collections / "Alpha");
    fs::create_directories(collections / "Restore");
    write_bytes(collections / "Alpha" / bundle, "alpha bundle");
    write_bytes(collections / "Alpha" / "preview.png", "png");
    write_bytes(collections / "Restore" / bundle, "original bundle");
    const fs::path game = sandbox() / "game";
    fs::create_directories(game);
    return game;
  }();
  return folder;
}

// The rejection the dispatcher must give for these arguments, or nullopt when they read.
std::optional<std::string> expected_rejection(const Command& command, const nlohmann::json& args, bool bytes) {
  // With a bytes payload, the first key is rejected with the suffix "command" whatever args holds,
  // and commands without keys are never rejected. Args that are not an object count as having no
  // keys. Example: install_collection with {"collectionName":1} expects the prefix for
  // collectionName followed by "invalid type: ".
  for (const auto& [key, kind] : command.keys) {
    const std::string prefix = fmt::format("invalid args `{}` for command `{}`: ", key, command.name);
    if (bytes) return prefix + "command";
    const nlohmann::json* value = nullptr;
    if (args.is_object()) {
      const auto it = args.find(key);
      if (it != args.end()) value = &*it;
    }
    if (value == nullptr) {
      if (kind == Key::text) return prefix + fmt::format("command {} missing required key {}", command.name, key);
      continue;
    }
    if (value->is_string() || (kind == Key::text_or_null && value->is_null())) continue;
    return prefix + "invalid type: ";
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two bytes are needed, one to pick the command and one for the payload flag. Returning -1 keeps
  // the input out of the corpus.
  if (size < 2) return -1;
  // The first byte modulo 16 picks the command.
  const Command& command = commands()[data[0] % commands().size()];
  const bool bytes_payload = (data[1] & 1) != 0;
  // Parsing does not throw; text that is not JSON is discarded and the input is skipped.
  nlohmann::json args = nlohmann::json::parse(data + 2, data + size, nullptr, false);
  if (args.is_discarded()) return -1;

  // Only a string installDirectory is redirected, so wrong types still reach the dispatcher and
  // its rejection. The later checks compare against these rewritten args.
  if (command.writes_install_directory && args.is_object()) {
    const auto it = args.find("installDirectory");
    if (it != args.end() && it->is_string()) *it = game_folder().string();
  }
  (void)game_folder();

  // These statics are shared by all inputs. The registry stays empty, so the Steam folder lookup
  // finds nothing.
  static const auto settings = std::make_shared<const Settings>(unreachable_settings());
  static MapRegistry registry;
  static const platform::RegistrySteamFolders steam(registry);
  CountingLauncher launcher;

  // The respond closure holds its own references to the answer list and the promise, so both stay
  // alive as long as the closure does.
  auto answers = std::make_shared<std::vector<Answer>>();
  auto answered = std::make_shared<std::promise<void>>();
  auto done = answered->get_future();
  CommandCall call;
  call.name = std::string(command.name);
  call.args = args;
  call.bytes_payload = bytes_payload;
  call.app.settings = settings;
  call.app.platform = platform::Platform{&steam, &launcher};
  call.respond = [answers, answered](Answer a) {
    answers->push_back(std::move(a));
    // The promise is set only on the first answer, because a second set_value would throw. An
    // extra answer is still recorded and fails the one-answer check.
    if (answers->size() == 1) answered->set_value();
  };

  const bool handled = invoke_handler(call);
  check(handled == is_command(command.name), "handled exactly the command names");
  if (!handled) {
    check(call.name == command.name && call.args == args && call.bytes_payload == bytes_payload,
          "a call that is not handled is left untouched");
    check(answers->empty(), "a call that is not handled is not answered");
    return 0;
  }
  // Blocks until the first answer; the respond callback may run after invoke_handler returns.
  done.wait();
  check(answers->size() == 1, "one answer per call");
  const Answer& answer = answers->front();
  const auto rejection = expected_rejection(command, args, bytes_payload);
  if (rejection) {
    // Only the prefix is compared, since the text after "invalid type: " is not predicted here.
    check(!answer.ok && answer.text.starts_with(*rejection), "the first bad argument is rejected as worded");
    check(launcher.opened == 0, "a rejected call opens nothing");
  } else {
    check(!answer.text.starts_with("invalid args"), "arguments that read are not rejected");
    if (answer.ok) {
      // The success answer is JSON text.
      check(!nlohmann::json::parse(answer.text, nullptr, false).is_discarded(), "a success answer is JSON");
    }
  }
  return 0;
}
