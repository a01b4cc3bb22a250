/*
 * Routes command calls from the page and builds the scripts that hand events to it. invoke first
 * splits calls by name. A name outside the "plugin:<module>|<command>" form goes only to the
 * program's handler, and only from the program's own page. A module command must first pass
 * check_module_command against the resolved grant. Commands of the "event" module are then served
 * here through the listener registry. Other commands go to the first extension whose module()
 * matches, together with that module's scope lists. Each path ends by calling respond.
 */
#include "framework/command_bridge.hpp"

#include <fmt/format.h>

namespace studvane::framework {
// Removing the last id drops the event itself, so listened() turns false; an unknown event or id
// changes nothing.
void EventListeners::remove(const std::string& event, std::uint64_t id) {
  const auto it = m_ids.find(event);
  if (it == m_ids.end()) return;
  it->second.erase(id);
  if (it->second.empty()) m_ids.erase(it);
}

bool EventListeners::listened(const std::string& event) const { return m_ids.contains(event); }

// Payload text that is not valid JSON becomes null: event "tick" with "{oops" gives
// dispatch("tick", null). Because the name is JSON-encoded too, quotes in it come out escaped.
std::string event_dispatch_script(std::string_view event, std::string_view payload_json) {
  // Re-written from parsed JSON so that only data, never code, reaches the page.
  const auto payload = Json::parse(payload_json, nullptr, false);
  const Json name = std::string(event);
  return fmt::format("window.__STUDVANE__ && window.__STUDVANE__.dispatch({}, {});", json_text(name),
                     payload.is_discarded() ? "null" : json_text(payload));
}

std::string foreign_page_refusal(std::string_view name) {
  return fmt::format("Command {} refused: calls are served only to the program's own page", name);
}

std::string not_carried_out(std::string_view name) {
  return fmt::format("Command {} is granted but this program's window layer does not carry it out", name);
}

CommandBridge::CommandBridge(const ResolvedGrant& grant, CommandHandler handler,
                             std::vector<std::unique_ptr<Extension>> extensions)
    : m_grant(grant), m_handler(std::move(handler)), m_extensions(std::move(extensions)) {}

void CommandBridge::invoke(IncomingCall incoming) {
  // name, args and respond are moved out here; after this point only the plain fields of incoming
  // are still read.
  Call call{std::move(incoming.name), std::move(incoming.args), incoming.bytes_payload, std::move(incoming.respond)};

  const auto module_command = parse_module_command(call.name);
  if (!module_command) {
    if (!incoming.from_own_page) {
      call.respond(Answer{false, foreign_page_refusal(call.name)});
      return;
    }
    // With no handler, or one that returns false, the caller gets command_not_found.
    if (!m_handler || !m_handler(call)) call.respond(Answer{false, command_not_found(call.name)});
    return;
  }

  const Caller caller{incoming.window_label, incoming.webview_label, incoming.from_own_page};
  // The grant is checked before the module is looked at, so a refused call never reaches
  // event_command or any extension.
  if (const auto allowed = check_module_command(m_grant, call.name, caller); !allowed) {
    call.respond(Answer{false, allowed.error()});
    return;
  }
  const std::string module(module_command->module);
  const std::string command(module_command->command);
  if (module == "event") {
    answer(call.respond, guarded([&] { return event_command(command, call); }));
    return;
  }
  for (const auto& extension : m_extensions) {
    if (extension->module() != module) continue;
    const auto scope = m_grant.module_scopes.find(module);
    // An extension gets null when the grant holds no module-wide scope for its module.
    const ScopeLists* lists = scope == m_grant.module_scopes.end() ? nullptr : &scope->second;
    const auto outcome = guarded([&]() -> CommandResult {
      auto handled = extension->handle(command, call, lists);
      if (!handled) return std::unexpected(not_carried_out(call.name));
      return std::move(*handled);
    });
    // Only the first matching extension is asked, even if another later one reports the same
    // module.
    answer(call.respond, outcome);
    return;
  }
  // Reached when a granted command's module has no extension.
  call.respond(Answer{false, not_carried_out(call.name)});
}

// "listen" stores the handler id under the event and answers with that id, so {event: "x",
// handler: 7} answers 7. "unlisten" removes an id given as "eventId" and answers null. A missing
// or mistyped argument returns the argument reader's error.
CommandResult CommandBridge::event_command(std::string_view command, const Call& call) {
  const CommandArgs args(call);
  if (command == "listen") {
    const auto event = args.text("event");
    if (!event) return std::unexpected(event.error());
    const auto handler = args.unsigned_integer("handler");
    if (!handler) return std::unexpected(handler.error());
    m_listeners.add(*event, *handler);
    return Json(*handler);
  }
  if (command == "unlisten") {
    const auto event = args.text("event");
    if (!event) return std::unexpected(event.error());
    const auto id = args.unsigned_integer("eventId");
    if (!id) return std::unexpected(id.error());
    m_listeners.remove(*event, *id);
    return Json(nullptr);
  }
  return std::unexpected(not_carried_out(call.name));
}

}  // namespace studvane::framework
