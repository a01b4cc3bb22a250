#include "core/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/posix.hpp"
#include "base/text.hpp"

namespace studvane {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  // open() would stop at an inner NUL and read some other file.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(posix::error_text(EINVAL));
  // A FIFO or a device would make the read wait, and the window with it: only a regular file is read.
  const posix::Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(posix::error_text(errno));
  struct stat file_stat{};
  if (::fstat(file.get(), &file_stat) != 0) return std::unexpected(posix::error_text(errno));
  if (S_ISDIR(file_stat.st_mode)) return std::unexpected(posix::error_text(EISDIR));
  if (!S_ISREG(file_stat.st_mode)) return std::unexpected(std::string(posix::k_not_regular_text));
  std::string content;
  if (const int error = posix::read_all(file.get(), content); error != 0) {
    return std::unexpected(posix::error_text(error));
  }
  return content;
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (content && !is_valid_utf8(*content)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return content;
}

}  // namespace studvane
