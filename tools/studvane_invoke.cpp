// Runs one command through the program's dispatcher without a window.
//   studvane-invoke [--settings FILE] COMMAND [ARGS_JSON]
// stdout: the program's diagnostic lines. stderr: `event NAME PAYLOAD` per event, then
// `ok VALUE` or `error "TEXT"`. Exit status 0 after ok, 1 after error, 2 for a usage error.

#include <fmt/ranges.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/commands.hpp"
#include "core/diagnostics.hpp"

namespace {

using namespace studvane;

// Each event the command emits becomes one `event NAME PAYLOAD` line on standard error, with the
// payload passed on as the JSON text it was given.
class StderrEvents final : public EventSink {
 public:
  void emit(std::string_view name, std::string_view payload_json) override {
    print_error_line(fmt::format("event {} {}", name, payload_json));
  }
};

constexpr std::string_view k_usage = "usage: studvane-invoke [--settings FILE] COMMAND [ARGS_JSON]";

// _Exit ends the process at once without running destructors or atexit handlers, so callers need
// no return path after a usage error.
[[noreturn]] void usage(std::string_view problem) {
  print_error_line(fmt::format("studvane-invoke: {}", problem));
  print_error_line(k_usage);
  std::_Exit(2);
}

// Only recognised as the very first argument: after `--settings FILE` a `--help` starts with "-"
// and is reported as an unknown option.
[[noreturn]] void help() {
  print_line(k_usage);
  print_line("");
  print_line("Runs one command of the program, without a window, in the current folder. Its diagnostic lines");
  print_line("go to standard output; each event (`event NAME PAYLOAD`) and then `ok VALUE` or `error \"TEXT\"`");
  print_line("go to standard error. Exit status: 0 after ok, 1 after error, 2 for a usage error.");
  print_line("");
  print_line("Commands, with the keys of their ARGS_JSON object (texts unless said; default {}):");
  for (const auto& [name, keys] : command_keys()) {
    print_line(fmt::format("  {:<32}{}", name, keys.empty() ? "(none)" : keys));
  }
  print_line("");
  print_line("--settings FILE: a JSON object whose members replace the built-in settings of the same name:");
  print_line(fmt::format("  {}", fmt::join(settings_override_keys(), ", ")));
  print_line("  (texts; download_links is an array of [name, enciphered_text] pairs). Members left out keep");
  print_line("  their built-in values.");
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepare_process();
  platform::ignore_broken_pipe();
  int index = 1;
  if (index < argc && (std::string_view(argv[index]) == "--help" || std::string_view(argv[index]) == "-h")) help();
  // Settings start from the compiled-in values; a --settings file replaces only the members it
  // names.
  Settings settings = compiled_settings();
  if (index < argc && std::string_view(argv[index]) == "--settings") {
    if (index + 1 >= argc) usage("--settings needs a file");
    std::ifstream in(argv[index + 1], std::ios::binary);
    if (!in) usage(fmt::format("cannot read settings file {}", argv[index + 1]));
    std::ostringstream text;
    text << in.rdbuf();
    auto replaced = apply_settings_overrides(std::move(settings), text.str());
    if (!replaced) usage(replaced.error());
    settings = std::move(*replaced);
    index += 2;
  }
  if (index >= argc) usage("no command given");
  if (std::string_view(argv[index]).starts_with("-")) usage(fmt::format("unknown option {}", argv[index]));
  // At most COMMAND and ARGS_JSON may remain; for example `cmd {} extra` leaves argc - index = 3
  // and is refused.
  if (argc - index > 2) usage("too many arguments");

  CommandCall call;
  call.name = argv[index];
  // Without ARGS_JSON the arguments are an empty object; a given ARGS_JSON may be any JSON value,
  // since only its syntax is checked here.
  call.args = nlohmann::json::object();
  if (index + 1 < argc) {
    try {
      call.args = nlohmann::json::parse(argv[index + 1]);
    } catch (const nlohmann::json::exception& e) {
      usage(fmt::format("ARGS_JSON is not valid JSON: {}", e.what()));
    }
  }
  call.app.events = std::make_shared<StderrEvents>();
  call.app.settings = std::make_shared<const Settings>(std::move(settings));
  call.app.platform = platform::system_platform();

  // The promise is shared with the respond callback, and main blocks in result.get() until the
  // dispatcher calls respond.
  auto answered = std::make_shared<std::promise<Answer>>();
  auto result = answered->get_future();
  call.respond = [answered](Answer answer) { answered->set_value(std::move(answer)); };
  invoke_command(std::move(call));

  const Answer answer = result.get();
  if (answer.ok) {
    // The ok text is printed unchanged after "ok ".
    print_error_line("ok " + answer.text);
    std::_Exit(0);
  }
  // The error text is encoded as a JSON string, so quotes and newlines are escaped and it stays on
  // one line; error_handler_t::replace substitutes invalid UTF-8 instead of throwing.
  print_error_line("error " +
                   nlohmann::json(answer.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // Tasks of other threads may still run; the answer is out, so leave without waiting for them.
  std::_Exit(1);
}
