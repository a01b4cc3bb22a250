#pragma once

// Routing of the page's calls: the program's own commands to its handler, module commands through
// the grant to the event module or an extension. No GTK here; the window feeds it and answers.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/extension.hpp"
#include "framework/grant.hpp"

namespace studvane::framework {

// The events the page listens to, with the page's handler ids.
class EventListeners {
 public:
  void add(const std::string& event, std::uint64_t id) { m_ids[event].insert(id); }
  void remove(const std::string& event, std::uint64_t id);
  bool listened(const std::string& event) const;
  // A new page starts with no listeners.
  void clear() { m_ids.clear(); }

 private:
  std::map<std::string, std::set<std::uint64_t>> m_ids;
};

// The script that hands an event to the page's listener registry; the payload is written as JSON.
std::string event_dispatch_script(std::string_view event, std::string_view payload_json);

struct IncomingCall {
  std::string name;
  nlohmann::json args;
  bool bytes_payload = false;
  // The call came from the program's own page (the page scheme's origin).
  bool from_own_page = false;
  std::string window_label;
  std::string webview_label;
  Respond respond;
};

// The refusal of a program's command called from any page but the program's own.
std::string foreign_page_refusal(std::string_view name);
// The answer of a granted module command that this window layer does not carry out.
std::string not_carried_out(std::string_view name);

class CommandBridge {
 public:
  CommandBridge(const ResolvedGrant& grant, CommandHandler handler, std::vector<std::unique_ptr<Extension>> extensions);

  // Answers every call exactly once, now or (for a task of the handler) later.
  void invoke(IncomingCall call);

  EventListeners& listeners() { return m_listeners; }
  const std::vector<std::unique_ptr<Extension>>& extensions() const { return m_extensions; }

 private:
  CommandResult event_command(std::string_view command, const Call& call);

  const ResolvedGrant& m_grant;
  CommandHandler m_handler;
  std::vector<std::unique_ptr<Extension>> m_extensions;
  EventListeners m_listeners;
};

}  // namespace studvane::framework
