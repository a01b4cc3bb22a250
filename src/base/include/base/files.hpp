#pragma once

// Files as every layer uses them, through the system's own calls: an owned open file, whole reads
// and writes, the attributes the callers ask about, folder listings, locks, new files and the
// system's error texts. Paths are std::filesystem paths; the names and texts it hands back are
// UTF-8 (on POSIX, the system's own bytes). A failure is a std::error_code, in the system category
// (errno, or a Win32 error) unless it is one of our own.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace studvane::files {

namespace fs = std::filesystem;

// Failures of our own, beside the system's.
enum class Failure {
  // A FIFO, device or socket where a file is read or written whole.
  not_regular = 1,
  short_copy,
  more_than_one_name,
  not_utf8,
};
const std::error_category& failure_category();
std::error_code make_error_code(Failure failure);

// A path of UTF-8 text, and the UTF-8 text of a path: every conversion between the two goes
// through these (the same bytes on POSIX; UTF-16 on Windows, unpaired surrogates becoming U+FFFD).
fs::path path_from_utf8(std::string_view utf8);
std::string utf8_of(const fs::path& path);

// The system's error of the call that just failed (errno; GetLastError on Windows).
std::error_code last_error();
// The error of a system error number, in the system category.
std::error_code system_error(int number);

// The text a command shows for a failure: the system's own (strerror; FormatMessageW on Windows,
// with the number where the system has no text), or ours. Never empty.
std::string error_text(const std::error_code& error);

// An open file (a descriptor, or a handle), closed when it goes.
class File {
 public:
  using Native = std::intptr_t;
  static constexpr Native k_none = -1;

  explicit File(Native native = k_none) noexcept : m_native(native) {}
  File(File&& other) noexcept : m_native(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }

  Native native() const { return m_native; }
  explicit operator bool() const { return m_native != k_none; }
  void reset(Native native = k_none) noexcept;
  Native release() noexcept;
  // Closing can report a late write error, so it is checked where the data matters.
  std::error_code close() noexcept;

 private:
  Native m_native;
};

// What a path or an open file names.
enum class Kind { none, regular, folder, other };

// What tells one existing file or folder from another, however spelt (device and inode; volume
// and file index).
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  auto operator<=>(const Identity&) const = default;
};

struct Info {
  Kind kind = Kind::none;
  std::uint64_t size = 0;
  Identity identity;
  std::uint64_t links = 0;
};

// What the path names, links followed; Kind::none when that cannot be read. A path holding a NUL
// names nothing: the system would stop there and test a shorter path.
Kind kind_of(const fs::path& path);
// True when the path names something, links followed.
bool exists(const fs::path& path);
// Why the path's attributes cannot be read, links followed; no error when they can.
std::error_code attributes_error(const fs::path& path);
// The identity of what the path names, links followed; nullopt when it cannot be read.
std::optional<Identity> identity(const fs::path& path);

// Opens for reading without waiting on a FIFO or a device; what was opened may be of any kind.
std::expected<File, std::error_code> open_for_reading(const fs::path& path);
std::expected<Info, std::error_code> info(const File& file);

// A regular file opened for reading, with its attributes as they were then.
struct RegularFile {
  File file;
  Info info;
};
// Takes only a regular file: a folder fails as the system fails its reading, anything else (a
// FIFO, a device, a socket) with Failure::not_regular. Opening one of those does not wait.
std::expected<RegularFile, std::error_code> open_regular_file(const fs::path& path);

// Appends everything left to read, again after a signal.
std::error_code read_all(const File& file, std::string& out);
// Writes all of data, again after a signal.
std::error_code write_all(const File& file, std::string_view data);

// The whole content of a regular file, taken as open_regular_file takes it.
std::expected<std::string, std::error_code> read_whole_file(const fs::path& path);
// Creates the file or empties it, then writes the content and closes it.
std::error_code write_whole_file(const fs::path& path, std::string_view content);

// Writes all of data to the program's standard output or standard error.
enum class Standard { output, error };
std::error_code write_standard(Standard stream, std::string_view data);

// Collects small writes into writes of up to `capacity` bytes; larger ones go straight through.
class BufferedWriter {
 public:
  BufferedWriter(const File& file, std::size_t capacity) : m_file(file), m_capacity(capacity) {
    m_buffer.reserve(capacity);
  }
  std::error_code write(std::string_view data);
  std::error_code flush();

 private:
  const File& m_file;
  std::size_t m_capacity;
  std::vector<char> m_buffer;
};

// A file this process made new: readable and writable by the user only, never through a link.
struct NewFile {
  File file;
  fs::path path;
};
// Creates the file, failing with std::errc::file_exists when the name is taken.
std::expected<NewFile, std::error_code> create_new_file(fs::path path);

// Starts writing the file's data from `from` on out to the disk, without waiting for it, so that a
// later flush has little left to wait for.
void start_writing_out(const File& file, std::uint64_t from);

// Removes the file's name.
std::error_code remove_file(const fs::path& path);

// Flushes the folder's names to disk, so that a rename or a removal in it outlives a power cut.
void flush_folder(const fs::path& folder);

// True when the open file and the folder are on one file system, where a rename can move the file.
bool on_same_file_system(const File& file, const fs::path& folder);

// A lock on the whole open file, shared or exclusive, waited for until the deadline and then
// failing as a busy device does: a lock held for good must not freeze the window.
enum class Lock { shared, exclusive };
using Deadline = std::chrono::steady_clock::time_point;
std::error_code lock(const File& file, Lock kind, Deadline deadline);

// The names in a folder, "." and ".." left out, in the system's order.
class FolderListing {
 public:
  static std::expected<FolderListing, std::error_code> open(const fs::path& folder);
  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&&) = delete;
  ~FolderListing();
  // The next name, or nullopt at the end.
  std::optional<std::string> next();

 private:
  struct State;
  explicit FolderListing(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace studvane::files

template <>
struct std::is_error_code_enum<studvane::files::Failure> : std::true_type {};
