/*
 * errno-based file helpers, where every failure comes back as the errno of the failing call and 0
 * means success. Descriptor and Directory each own one open resource and close it in their
 * destructors; a move hands it over and leaves the source empty.
 */
#include "base/posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace studvane::posix {

std::string error_text(int error) { return std::strerror(error); }

mode_t file_type(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return 0;
  struct stat st{};
  // S_IFMT keeps only the type bits of st_mode, so a regular file gives S_IFREG whatever its
  // permissions are.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

bool exists(const std::filesystem::path& path) { return file_type(path) != 0; }

int stat_error(const std::filesystem::path& path) {
  // EINVAL for an inner NUL, the same refusal that file_type makes by returning 0.
  if (path.native().find('\0') != std::string::npos) return EINVAL;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Descriptor::reset(int fd) noexcept {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

int Descriptor::release() noexcept { return std::exchange(m_fd, -1); }

// release() runs first, so the Descriptor is -1 even when close fails, and the destructor never
// closes the number a second time.
int Descriptor::close() noexcept { return ::close(release()) == 0 || errno == EINTR ? 0 : errno; }

std::expected<Directory, int> Directory::open(const std::filesystem::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(errno);
  return Directory(dir);
}

Directory::Directory(Directory&& other) noexcept : m_dir(std::exchange(other.m_dir, nullptr)) {}

Directory::~Directory() {
  if (m_dir != nullptr) ::closedir(m_dir);
}

const dirent* Directory::next() { return ::readdir(m_dir); }

// write may take only part of the data; the loop drops what was written and goes on with the rest.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Appends after whatever out already holds, in reads of up to 64 KiB, until read returns 0 at end
// of file.
int read_all(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// With capacity 8 and 5 bytes held, 4 more bytes flush the 5 and are kept; 10 bytes flush the 5
// and then go straight to write_all.
int BufferedWriter::write(std::string_view data) {
  if (m_buffer.size() + data.size() > m_capacity) {
    if (const int error = flush(); error != 0) return error;
  }
  if (data.size() >= m_capacity) return write_all(m_fd, data);
  m_buffer.insert(m_buffer.end(), data.begin(), data.end());
  return 0;
}

int BufferedWriter::flush() {
  const int error = write_all(m_fd, std::string_view(m_buffer.data(), m_buffer.size()));
  m_buffer.clear();
  return error;
}

std::expected<NewFile, int> create_new_file(std::filesystem::path path) {
  // O_EXCL with O_CREAT fails with EEXIST when the name exists, even as a link; O_NOFOLLOW refuses
  // a link, 0600 is further masked by the umask, and O_CLOEXEC keeps the descriptor from programs
  // started later.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  return NewFile{Descriptor(fd), std::move(path)};
}

}  // namespace studvane::posix
