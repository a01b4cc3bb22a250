// The rewrite in place: the target's own bytes, for a folder that takes no new files but lets its
// files be written. Unlike a copy renamed into place, it cannot promise a whole file to a kill.

#include <utility>

#include "replace_common.hpp"
#include "replace_shared.hpp"

namespace studvane::platform {
namespace {

std::error_code set_length(HANDLE file, std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) return {};
  return files::last_error();
}

std::error_code rewrite(const CopySource& source, const CopyTarget& target, files::Deadline deadline) {
  // Never through a link: the file it points to may be anyone's, the Restore bundle among them. A
  // program that holds the target open without sharing its writing (the game) refuses the open.
  files::File out(
      win32::native_of(::CreateFileW(target.path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, win32::k_share_all,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!out) return files::last_error();
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(win32::handle_of(out), &data)) return files::last_error();
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link to the source itself already holds what the copy would write.
    if (files::identity(target.path) == source.info.identity) return {};
    return files::Failure::more_than_one_name;
  }
  const auto info = files::info(out);
  if (!info) return info.error();
  // The target is the source itself (the game folder being the collection's): there is nothing to
  // copy, and rewriting it would only cut it.
  if (info->identity == source.info.identity) return {};
  if (info->kind != files::Kind::regular) return files::Failure::not_regular;

  // The target stays locked for the whole rewrite.
  if (const auto error = lock_for_rewrite(source, out, info->identity, deadline)) return error;
  // Read again under the lock: a backup made by a link gives the file a second name, and what
  // another name holds must never change.
  const auto locked = files::info(out);
  if (!locked) return locked.error();
  if (locked->links > 1) return files::Failure::more_than_one_name;
  // The new length is set before any byte changes, so a full disk fails here and leaves the target
  // as it was.
  if (source.info.size > locked->size) {
    if (const auto error = set_length(win32::handle_of(out), source.info.size)) {
      set_length(win32::handle_of(out), locked->size);
      return error;
    }
  }
  if (const auto error = win32::copy_contents(win32::handle_of(source.file), win32::handle_of(out), source.info.size)) {
    return error;
  }
  if (const auto error = set_length(win32::handle_of(out), source.info.size)) return error;
  if (!::FlushFileBuffers(win32::handle_of(out))) return files::last_error();
  return out.close();
}

}  // namespace

WayResult rewrite_in_place(const CopySource& source, const CopyTarget& target, files::Deadline deadline) {
  const auto error = rewrite(source, target, deadline);
  return {error ? Reach::failed : Reach::done, error};
}

}  // namespace studvane::platform
