#pragma once

// What the ways of replacing a file share on every system (replace_ways.cpp).

#include "platform/replace_ways.hpp"

namespace studvane::platform {

// Locks the source shared and the target exclusive for a rewrite in place. Both are taken in file
// order, so two rewrites in opposite directions (a backup and its restore) cannot wait for each other.
std::error_code lock_for_rewrite(const CopySource& source, const files::File& target,
                                 const files::Identity& target_identity, files::Deadline deadline);

}  // namespace studvane::platform
