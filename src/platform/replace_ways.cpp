// What the ways of replacing a file do the same on every system; the ways themselves are in posix/
// and win32/.

#include "platform/replace_ways.hpp"

#include <utility>

#include "replace_shared.hpp"

namespace studvane::platform {

std::expected<CopySource, std::error_code> open_copy_source(const fs::path& path) {
  auto opened = files::open_regular_file(path);
  if (!opened) return std::unexpected(opened.error());
  return CopySource{path, std::move(opened->file), opened->info};
}

std::error_code lock_for_rewrite(const CopySource& source, const files::File& target,
                                 const files::Identity& target_identity, files::Deadline deadline) {
  const bool source_first = source.info.identity < target_identity;
  const std::pair<const files::File*, files::Lock> locks[] = {
      source_first ? std::pair(&source.file, files::Lock::shared) : std::pair(&target, files::Lock::exclusive),
      source_first ? std::pair(&target, files::Lock::exclusive) : std::pair(&source.file, files::Lock::shared)};
  for (const auto& [file, kind] : locks) {
    if (const auto error = files::lock(*file, kind, deadline)) return error;
  }
  return {};
}

}  // namespace studvane::platform
