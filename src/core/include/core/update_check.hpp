#pragma once

// Whether a newer version of the program has been published on the update page.

#include <expected>
#include <string>

#include "core/records.hpp"
#include "core/settings.hpp"

namespace studvane {

// Fetches the update page and compares its version with the running one. A failed check is
// answered inside the record; only a client that cannot be built or a page body that cannot be
// read fail the call.
std::expected<UpdateCheckResult, std::string> check_for_updates(const Settings& settings);

}  // namespace studvane
