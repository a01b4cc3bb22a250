// The unnamed copy: Windows has no file without a name, so the named copy goes instead.

#include "platform/replace_ways.hpp"

namespace studvane::platform {

WayResult copy_unnamed(const CopySource&, const CopyTarget&, files::Deadline) { return {Reach::unavailable, {}}; }

}  // namespace studvane::platform
