#pragma once

// What both systems' backends check the same way.

#include <optional>
#include <string>
#include <vector>

namespace studvane::platform {

// Why an argument list cannot be started, or nullopt: no program, or a NUL byte in an argument.
std::optional<std::string> argument_refusal(const std::vector<std::string>& argv);

}  // namespace studvane::platform
