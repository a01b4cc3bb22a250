#pragma once

// The spelling rules behind path_key, one per system, so that each can be checked on any system.

#include <string>
#include <string_view>

namespace studvane::platform {

// Linux: "/" separates; a leading "/" and a leading "." component count.
std::string posix_path_key(std::string_view path);

// Windows: "\" and "/" separate (only "\" after a "\\?\" prefix, where "." is a component too); a
// drive letter counts without its case, the text of any other prefix and every component exactly;
// the root after a prefix counts.
std::u16string windows_path_key(std::u16string_view path);

}  // namespace studvane::platform
