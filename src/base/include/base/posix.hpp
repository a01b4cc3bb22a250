#pragma once

// The few POSIX pieces every layer uses: owned descriptors and folders, whole reads and writes
// that survive signals, the system's error texts and the existence test.

#include <dirent.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace studvane::posix {

// The system's text for an errno value.
std::string error_text(int error);

// Our text for a FIFO, device or socket where a file is read or written whole.
inline constexpr std::string_view k_not_regular_text = "Not a regular file";

// 0 when the path's attributes can be read, links followed; else the errno of the failure.
int stat_error(const std::filesystem::path& path);

// The type of what the path names, links followed (S_IFREG, S_IFDIR, ...); 0 when it cannot be
// read. A path holding a NUL names nothing: the system would stop there and test a shorter path.
mode_t file_type(const std::filesystem::path& path);

// True when the path names something, links followed.
bool exists(const std::filesystem::path& path);

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : m_fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  void reset(int fd = -1) noexcept;
  int release() noexcept;
  // close() can report a late write error, so it is checked where the data matters: 0 or errno.
  // Linux frees the descriptor even when close() reports EINTR, so that is no failure.
  int close() noexcept;

 private:
  int m_fd;
};

// An open folder listing, closed when it goes.
class Directory {
 public:
  // The listing, or the errno of the failure.
  static std::expected<Directory, int> open(const std::filesystem::path& path);
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&&) = delete;
  ~Directory();
  // The next entry ("." and ".." included), or null at the end.
  const dirent* next();

 private:
  explicit Directory(DIR* dir) : m_dir(dir) {}
  DIR* m_dir;
};

// Writes all of data, again after a signal: 0 or the errno of the failure.
int write_all(int fd, std::string_view data);

// Appends everything left to read, again after a signal: 0 or the errno of the failure.
int read_all(int fd, std::string& out);

// Collects small writes into writes of up to `capacity` bytes; larger ones go straight through.
class BufferedWriter {
 public:
  BufferedWriter(int fd, std::size_t capacity) : m_fd(fd), m_capacity(capacity) { m_buffer.reserve(capacity); }
  // 0 or the errno of the failure.
  int write(std::string_view data);
  int flush();

 private:
  int m_fd;
  std::size_t m_capacity;
  std::vector<char> m_buffer;
};

// A file this process made new: readable and writable by the user only, never through a link.
struct NewFile {
  Descriptor descriptor;
  std::filesystem::path path;
};

// Creates the file, failing with EEXIST when the name is taken; the error is errno.
std::expected<NewFile, int> create_new_file(std::filesystem::path path);

}  // namespace studvane::posix
