#include "core/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/text.hpp"

namespace studvane {
namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  // open() would stop at an inner NUL and read some other file.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(system_error_text(EINVAL));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(system_error_text(error));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (content && !is_valid_utf8(*content)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return content;
}

}  // namespace studvane
