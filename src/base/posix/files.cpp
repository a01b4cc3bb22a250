// base/files.hpp through POSIX calls, and Linux's sync_file_range.

#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace studvane::files {
namespace {

// How long lock() sleeps between tries of a non-waiting flock.
constexpr auto k_lock_poll = std::chrono::milliseconds(10);

// File's native value, narrowed back to the int descriptor that the POSIX calls take.
int fd_of(const File& file) { return static_cast<int>(file.native()); }

// The system would stop at an inner NUL and act on a shorter path than the one asked for.
bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// Anything that is neither a regular file nor a folder, such as a FIFO, device or socket, counts
// as other.
Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::regular;
  if (S_ISDIR(mode)) return Kind::folder;
  return Kind::other;
}

Identity identity_of(const struct stat& st) {
  return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::error_code write_all_to(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// On POSIX a path is its bytes, so both conversions copy them unchanged.
fs::path path_from_utf8(std::string_view utf8) { return fs::path(std::string(utf8)); }

std::string utf8_of(const fs::path& path) { return path.native(); }

// errno must be read right after the failing call, before anything else can change it.
std::error_code last_error() { return system_error(errno); }

// Failures outside the system category, such as ours, take their text from their own category's
// message.
std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return std::strerror(error.value());
  return error.message();
}

void File::reset(Native native) noexcept {
  if (m_native != k_none) ::close(static_cast<int>(m_native));
  m_native = native;
}

// Linux frees the descriptor even when close() reports EINTR, so that is no failure.
std::error_code File::close() noexcept {
  // release() runs first, so the File is empty whatever close reports and is never closed twice.
  if (::close(static_cast<int>(release())) == 0 || errno == EINTR) return {};
  return last_error();
}

Kind kind_of(const fs::path& path) {
  if (holds_nul(path)) return Kind::none;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? kind_of_mode(st.st_mode) : Kind::none;
}

std::error_code attributes_error(const fs::path& path) {
  if (holds_nul(path)) return system_error(EINVAL);
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? std::error_code() : last_error();
}

std::optional<Identity> identity(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::expected<File, std::error_code> open_for_reading(const fs::path& path) {
  if (holds_nul(path)) return std::unexpected(system_error(EINVAL));
  // O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting.
  File file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(last_error());
  return file;
}

std::expected<Info, std::error_code> info(const File& file) {
  struct stat st{};
  if (::fstat(fd_of(file), &st) != 0) return std::unexpected(last_error());
  // st_nlink counts the names (hard links) the file has.
  return Info{kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size), identity_of(st),
              static_cast<std::uint64_t>(st.st_nlink)};
}

std::expected<RegularFile, std::error_code> open_regular_file(const fs::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  const auto attributes = info(*file);
  if (!attributes) return std::unexpected(attributes.error());
  // A folder fails with EISDIR, the error a read of it would give, rather than with
  // Failure::not_regular.
  if (attributes->kind == Kind::folder) return std::unexpected(system_error(EISDIR));
  if (attributes->kind != Kind::regular) return std::unexpected(make_error_code(Failure::not_regular));
  // The attributes are taken from the open descriptor, so they describe the file actually opened
  // even if the path is renamed or replaced afterwards.
  return RegularFile{std::move(*file), *attributes};
}

// Appends to out without clearing it; each read takes up to 64 KiB, and a read of 0 ends the loop
// at end of file.
std::error_code read_all(const File& file, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd_of(file), buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::error_code write_all(const File& file, std::string_view data) { return write_all_to(fd_of(file), data); }

std::error_code write_whole_file(const fs::path& path, std::string_view content) {
  // O_TRUNC empties an existing file; a new one gets 0666 less the umask.
  File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return last_error();
  if (const auto error = write_all(file, content)) return error;
  // The result of close is returned, because a late write error may show up only there.
  return file.close();
}

std::error_code write_standard(Standard stream, std::string_view data) {
  return write_all_to(stream == Standard::output ? STDOUT_FILENO : STDERR_FILENO, data);
}

std::expected<NewFile, std::error_code> create_new_file(fs::path path) {
  File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(last_error());
  return NewFile{std::move(file), std::move(path)};
}

// A length of 0 covers everything from `from` to the end of the file; SYNC_FILE_RANGE_WRITE only
// starts the writes, and the result is not checked.
void start_writing_out(const File& file, std::uint64_t from) {
  ::sync_file_range(fd_of(file), static_cast<off_t>(from), 0, SYNC_FILE_RANGE_WRITE);
}

std::error_code remove_file(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
}

void flush_folder(const fs::path& folder) {
  // O_DIRECTORY makes the open fail unless the path is a folder; a folder that cannot be opened is
  // left unflushed, and fsync's result is not checked.
  const File dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(fd_of(dir));
}

bool on_same_file_system(const File& file, const fs::path& folder) {
  struct stat file_stat{};
  struct stat folder_stat{};
  // An empty folder path is tested as "."; any failed stat gives false.
  return ::fstat(fd_of(file), &file_stat) == 0 && ::stat(folder.empty() ? "." : folder.c_str(), &folder_stat) == 0 &&
         file_stat.st_dev == folder_stat.st_dev;
}

// Polls with LOCK_NB instead of a blocking flock, so the deadline can end the wait: a deadline 25
// ms away gives about three 10 ms sleeps before EBUSY.
std::error_code lock(const File& file, Lock kind, Deadline deadline) {
  const int operation = kind == Lock::shared ? LOCK_SH : LOCK_EX;
  for (;;) {
    if (::flock(fd_of(file), operation | LOCK_NB) == 0) return {};
    // EINTR retries at once; any error other than EWOULDBLOCK (the lock is held elsewhere) ends
    // the wait.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return last_error();
    if (std::chrono::steady_clock::now() >= deadline) return system_error(EBUSY);
    std::this_thread::sleep_for(k_lock_poll);
  }
}

// The open DIR stream, kept behind a pointer so that a moved-from listing has a null state.
struct FolderListing::State {
  DIR* dir;
};

FolderListing::FolderListing(std::unique_ptr<State> state) : m_state(std::move(state)) {}

FolderListing::FolderListing(FolderListing&& other) noexcept = default;

// A moved-from listing holds no state and closes nothing.
FolderListing::~FolderListing() {
  if (m_state != nullptr) ::closedir(m_state->dir);
}

std::expected<FolderListing, std::error_code> FolderListing::open(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(last_error());
  return FolderListing(std::make_unique<State>(State{dir}));
}

std::optional<std::string> FolderListing::next() {
  // readdir returns "." and ".." like any other name; they are skipped here, and a null entry ends
  // the listing.
  while (const dirent* entry = ::readdir(m_state->dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return std::string(name);
  }
  return std::nullopt;
}

}  // namespace studvane::files
