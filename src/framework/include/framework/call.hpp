#pragma once

// A call of the page as the window layer hands it on: to the program's handler, or to an
// extension.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/call.hpp"

namespace studvane::framework {

struct Call {
  std::string name;
  nlohmann::json args;
  // The bridge's raw-bytes form of a call; such a call carries no JSON arguments.
  bool bytes_payload = false;
  Respond respond;
};

// The program's command handler: answers the call and returns true, or returns false and leaves
// the call untouched. The default handler handles nothing.
using CommandHandler = std::function<bool(Call&)>;

}  // namespace studvane::framework
