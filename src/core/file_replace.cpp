#include "core/file_replace.hpp"

#include <chrono>

#include "base/files.hpp"
#include "platform/replace_ways.hpp"

namespace studvane {
namespace {

using platform::CopySource;
using platform::CopyTarget;
using platform::Reach;
using platform::WayResult;

// The ways of replacing a file, each a unit of its own behind platform/replace_ways.hpp, and the
// order in which they are tried:
// - a copy over the target (replace_file, and the two below where their own way cannot go):
//   1. the unnamed copy, which has no name until it is whole;
//   2. the named copy, where the file system has no unnamed files;
//   3. the rewrite in place, only where the folder refused the new name of 1 or 2 or its rename
//      over the target, and the target exists;
// - a backup (keep_as_backup): 4. the backup by hard link, else the copy;
// - a finished file put in place (move_over): 5. the rename of it over the target, else the
//   caller copies.
struct CopyWay {
  WayResult (*run)(const CopySource&, const CopyTarget&, files::Deadline);
  // It makes a new name in the target's folder: a folder that refused one refuses it too.
  bool new_name;
};
constexpr CopyWay k_copy_ways[] = {
    {platform::copy_unnamed, true},
    {platform::copy_named, true},
    {platform::rewrite_in_place, false},
};

// A replace waits this long for locks in all; a command makes at most two replaces.
constexpr auto k_lock_budget = std::chrono::milliseconds(1000);

files::Deadline lock_deadline() { return std::chrono::steady_clock::now() + k_lock_budget; }

// The copy of an opened source over the target, by the first of the copy ways that can go.
std::error_code copy_over(const CopySource& source, const std::filesystem::path& target_path,
                          files::Deadline deadline) {
  const auto target = platform::check_copy_target(target_path, folder_of(target_path));
  if (!target) return target.error();
  platform::remove_abandoned_copies(target->folder, target->path);
  WayResult last{Reach::unavailable, {}};
  bool refused = false;
  for (const auto& way : k_copy_ways) {
    // Once the folder refused a new name, only a way without one is left, and only for a target
    // that exists; before that, a way without a new name is not needed.
    if (refused ? way.new_name || !target->exists : !way.new_name) continue;
    last = way.run(source, *target, deadline);
    if (last.reach == Reach::done) {
      // Make the rename durable too; a failure here does not undo a finished replace.
      if (way.new_name) files::flush_folder(target->folder);
      return {};
    }
    if (last.reach == Reach::failed) return last.error;
    refused = last.reach == Reach::refused_by_folder;
  }
  return last.error;
}

}  // namespace

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& source,
                                                  const std::filesystem::path& target) {
  const auto opened = platform::open_copy_source(source);
  if (!opened) return std::unexpected(opened.error());
  if (const auto error = copy_over(*opened, target, lock_deadline())) return std::unexpected(error);
  return {};
}

std::expected<void, std::error_code> keep_as_backup(const std::filesystem::path& source,
                                                    const std::filesystem::path& target) {
  const auto deadline = lock_deadline();
  const auto folder = folder_of(target);
  // First, as a name left by a kill is another name of the source, and locked while it is held.
  platform::remove_abandoned_copies(folder, target);
  const auto opened = platform::open_copy_source(source);
  if (!opened) return std::unexpected(opened.error());
  const auto checked = platform::check_copy_target(target, folder);
  if (!checked) return std::unexpected(checked.error());
  // The source is held shared while it gets its second name, so that no rewrite in place is under
  // way; the next install's rename then leaves the backup as the data's only name.
  if (const auto error = files::lock(opened->file, files::Lock::shared, deadline)) return std::unexpected(error);
  if (platform::link_as_backup(*opened, *checked).reach == Reach::done) {
    files::flush_folder(folder);
    return {};
  }
  if (const auto error = copy_over(*opened, target, deadline)) return std::unexpected(error);
  return {};
}

std::expected<bool, std::error_code> move_over(const std::filesystem::path& source,
                                               const std::filesystem::path& target) {
  const auto opened = platform::open_copy_source(source);
  if (!opened) return false;
  // A target the copy would refuse: the copy decides.
  const auto checked = platform::check_copy_target(target, folder_of(target));
  if (!checked) return false;
  const auto moved = platform::rename_finished(*opened, *checked);
  if (moved.reach == Reach::failed) return std::unexpected(moved.error);
  if (moved.reach != Reach::done) return false;
  files::flush_folder(checked->folder);
  return true;
}

}  // namespace studvane
