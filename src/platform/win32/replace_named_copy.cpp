// The named copy: a hidden temporary file beside the target, written whole, flushed and renamed
// over it.

#include "replace_common.hpp"

namespace studvane::platform {
namespace {

// A folder that takes no new file; any other failure of the rename (the target held open by
// another program, most often) must not lead to a rewrite of the target in place.
bool refused_by_folder(const std::error_code& error) { return error.value() == ERROR_ACCESS_DENIED; }

// A file system that renames only to a free name.
bool rename_refused(const std::error_code& error) {
  return error.value() == ERROR_ALREADY_EXISTS || error.value() == ERROR_FILE_EXISTS;
}

WayResult refused_or_failed(bool refused, std::error_code error) {
  return {refused ? Reach::refused_by_folder : Reach::failed, error};
}

}  // namespace

WayResult copy_named(const CopySource& source, const CopyTarget& target, files::Deadline deadline) {
  files::File out;
  fs::path temporary;
  if (const auto error = win32::make_hidden_name(target.folder, target.path, temporary, [&](const fs::path& name) {
        // Hidden while it is written; DELETE, so that it can be removed through this handle.
        out.reset(
            win32::native_of(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, win32::k_share_all,
                                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr)));
        return out ? std::error_code() : files::last_error();
      })) {
    return refused_or_failed(refused_by_folder(error), error);
  }
  const auto fail = [&](const std::error_code& error, bool refused = false) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(win32::handle_of(out), FileDispositionInfo, &dispose, sizeof dispose);
    out.reset();
    return refused_or_failed(refused, error);
  };
  // The lock lives on in this handle until the rename is done.
  if (const auto error = files::lock(out, files::Lock::exclusive, deadline)) return fail(error);
  if (const auto error = win32::copy_and_flush(source, out, deadline)) return fail(error);
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = win32::copy_attributes(target);
  if (!::SetFileInformationByHandle(win32::handle_of(out), FileBasicInfo, &basic, sizeof basic)) {
    return fail(files::last_error());
  }
  if (const auto error = win32::move_over(temporary, target.path)) return fail(error, rename_refused(error));
  return {};
}

}  // namespace studvane::platform
