#pragma once

// The running program's version, version texts as lists of numbers, and which of two is newer.

#include <cstdint>
#include <string_view>
#include <vector>

namespace studvane {

// The version this program was built as.
std::string_view get_current_version();

// One unsigned 32-bit number per full-stop separated piece; a piece that does not read as one
// counts as 0 in its place. Never fails.
std::vector<std::uint32_t> parse_version_components(std::string_view version);

// 1 when `published` is newer than `running`, -1 when older, 0 when their first three
// components agree.
int compare_versions(std::string_view running, std::string_view published);

}  // namespace studvane
