#include "core/file_replace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "base/posix.hpp"
#include "core/file_read.hpp"

namespace studvane {
namespace {

using Clock = std::chrono::steady_clock;

// A replace waits this long for locks in all; a command makes at most two replaces.
constexpr auto k_lock_budget = std::chrono::milliseconds(1000);
constexpr auto k_lock_poll = std::chrono::milliseconds(10);
// A hidden copy this young may belong to a writer that has not taken its lock yet.
constexpr auto k_abandoned_after = std::chrono::minutes(1);

// Failures of our own, beside the errno values.
constexpr int k_not_regular = -1;
constexpr int k_short_copy = -2;
constexpr int k_more_than_one_name = -3;

std::string system_error_text(int error) {
  switch (error) {
    case k_not_regular:
      return std::string(posix::k_not_regular_text);
    case k_short_copy:
      return "The file was shorter than its size when it was copied";
    case k_more_than_one_name:
      return "The file has more than one name";
    default:
      return posix::error_text(error);
  }
}

using posix::Descriptor;

// Copies the first `size` bytes of in to the start of out; 0, the errno of the failure, or
// k_short_copy when in ends before.
int copy_contents(int in, int out, off_t size) {
  off_t in_at = 0;
  off_t out_at = 0;
  while (in_at < size) {
    const auto chunk = static_cast<std::size_t>(std::min<off_t>(size - in_at, off_t{1} << 30));
    const ssize_t n = ::copy_file_range(in, &in_at, out, &out_at, chunk, 0);
    if (n > 0) continue;
    if (n == 0) return k_short_copy;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return errno;
  }
  // Fallback for file systems without copy_file_range: plain reads and writes.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<off_t>(std::max<off_t>(size - in_at, 1), 1 << 20)));
  while (in_at < size) {
    const ssize_t n =
        ::pread(in, buffer.data(), static_cast<std::size_t>(std::min<off_t>(size - in_at, buffer.size())), in_at);
    if (n == 0) return k_short_copy;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    in_at += n;
    for (const char* p = buffer.data(); p < buffer.data() + n;) {
      const ssize_t w = ::pwrite(out, p, static_cast<std::size_t>(buffer.data() + n - p), out_at);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      p += w;
      out_at += w;
    }
  }
  return 0;
}

// umask() reads the mask only by setting it, so it is called here, before any thread exists, and
// never again; kept for kernels whose status file lacks the "Umask:" line.
const mode_t g_umask_at_start = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

// Takes the lock, waiting for another holder until the deadline; 0, EBUSY once the deadline has
// passed, or the errno of the failure. A lock held for good must not freeze the window.
int lock(int fd, int operation, Clock::time_point deadline) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (Clock::now() >= deadline) return EBUSY;
    std::this_thread::sleep_for(k_lock_poll);
  }
}

// True when both attributes are of one file.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file system that keeps no Unix modes (FAT, exFAT, NTFS through FUSE) is no reason to fail.
int set_mode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0 || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) return 0;
  return errno;
}

// Opens the source without waiting on a FIFO or a device, and takes only a regular file.
int open_source(const std::filesystem::path& source, Descriptor& in, struct stat& source_stat) {
  in.reset(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return errno;
  if (::fstat(in.get(), &source_stat) != 0) return errno;
  if (S_ISDIR(source_stat.st_mode)) return EISDIR;
  if (!S_ISREG(source_stat.st_mode)) return k_not_regular;
  return 0;
}

// Copies the source's `st_size` bytes to out under a shared lock on the source, so that no rewrite
// in place is read half done, and flushes out to disk; 0 or the failure.
int copy_and_flush(int in, const struct stat& source_stat, int out, Clock::time_point deadline) {
  if (const int error = lock(in, LOCK_SH, deadline); error != 0) return error;
  if (const int error = copy_contents(in, out, source_stat.st_size); error != 0) return error;
  if (::fsync(out) != 0) return errno;
  return 0;
}

std::string hidden_name_pattern(const std::filesystem::path& folder, const std::filesystem::path& target) {
  return (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
}

// A free hidden name beside the target, made by `make_name(name)`: 0, or the errno of the failure.
template <typename MakeName>
int make_hidden_name(const std::filesystem::path& folder, const std::filesystem::path& target, std::string& name,
                     MakeName make_name) {
  static constexpr char k_letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = hidden_name_pattern(folder, target);
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return errno;
    for (std::size_t i = 0; i < sizeof random; ++i) name[name.size() - 6 + i] = k_letters[random[i] % 62];
    if (const int error = make_name(name); error != EEXIST) return error;
  }
  return EEXIST;
}

// Gives the unnamed file a name: through its descriptor, else through /proc; 0 or the errno of the
// last failure.
int link_unnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  const std::string from = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// A rename over the target that the folder refuses, where writing the target itself may still work:
// a folder that takes no new names, or a sticky folder and another user's file.
bool refused_by_folder(int error) { return error == EACCES || error == EPERM; }

// The same for the rename itself, and a file system that renames only to a free name (FAT through
// Debian 13's fusefat answers EEXIST).
bool rename_refused(int error) { return refused_by_folder(error) || error == EEXIST; }

// A kill between naming a whole copy and renaming it over the target leaves that name behind. A
// copy is locked for as long as its writer lives, and was written less than a minute ago before
// that, so one that is older and can be locked here is left over.
void remove_abandoned_copies(const std::filesystem::path& folder, const std::filesystem::path& target) {
  const std::string prefix = "." + target.filename().string() + ".partial-";
  const auto abandoned_before = std::chrono::system_clock::now() - k_abandoned_after;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    Descriptor copy(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat copy_stat{};
    if (copy.get() < 0 || ::fstat(copy.get(), &copy_stat) != 0 || !S_ISREG(copy_stat.st_mode)) continue;
    if (std::chrono::system_clock::from_time_t(copy_stat.st_mtime) >= abandoned_before) continue;
    if (::flock(copy.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
  }
}

// Makes room for the file to grow from `from` to `to` bytes without changing a byte below `from`; 0
// or the errno of the failure, with the length cut back to `from`.
int reserve(int fd, off_t from, off_t to, blksize_t block) {
  if (to <= from) return 0;
  int error = 0;
  while (::fallocate(fd, 0, from, to - from) != 0 && (error = errno) == EINTR) {
  }
  if (error == EOPNOTSUPP || error == ENOSYS) {
    // One byte in each new block allocates it, with nothing read; the C library's fallback reads.
    error = 0;
    const off_t step = block > 0 ? block : 4096;
    for (off_t at = from;; at = std::min((at / step + 1) * step, to - 1)) {
      ssize_t written = 0;
      while ((written = ::pwrite(fd, "", 1, at)) < 0 && errno == EINTR) {
      }
      if (written < 0) {
        error = errno;
        break;
      }
      if (at == to - 1) break;
    }
  }
  if (error != 0) {
    while (::ftruncate(fd, from) != 0 && errno == EINTR) {
    }
  }
  return error;
}

// Rewrites the target itself: for a folder that takes no new files but lets its files be written.
// A kill in the middle of a rewrite in place leaves a target that is neither the old file nor the
// new one: unlike a copy renamed into place, this fallback cannot promise a whole file.
int overwrite_in_place(int in, const struct stat& source_stat, const std::filesystem::path& target,
                       Clock::time_point deadline) {
  // Never through a symbolic link: the file it points to may be anyone's, the Restore bundle among them.
  Descriptor out(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (out.get() < 0) {
    const int error = errno;
    struct stat link_stat{};
    if (error != ELOOP || ::lstat(target.c_str(), &link_stat) != 0 || !S_ISLNK(link_stat.st_mode)) return error;
    // A link to the source itself already holds what the copy would write.
    struct stat named{};
    if (::stat(target.c_str(), &named) == 0 && same_file(named, source_stat)) return 0;
    return k_more_than_one_name;
  }
  struct stat target_stat{};
  if (::fstat(out.get(), &target_stat) != 0) return errno;
  // The target is the source itself (through a link, or the game folder being the collection's):
  // there is nothing to copy, and rewriting it would only cut it.
  if (same_file(target_stat, source_stat)) return 0;
  if (!S_ISREG(target_stat.st_mode)) return k_not_regular;

  // The target stays locked for the whole rewrite. Both locks are taken in inode order, so two
  // rewrites in opposite directions (a backup and its restore) cannot wait for each other.
  const bool source_first =
      std::pair(source_stat.st_dev, source_stat.st_ino) < std::pair(target_stat.st_dev, target_stat.st_ino);
  const std::pair<int, int> locks[] = {source_first ? std::pair(in, LOCK_SH) : std::pair(out.get(), LOCK_EX),
                                       source_first ? std::pair(out.get(), LOCK_EX) : std::pair(in, LOCK_SH)};
  for (const auto& [fd, operation] : locks) {
    if (const int error = lock(fd, operation, deadline); error != 0) return error;
  }
  // Read again under the lock: a backup made by a link gives the file a second name, and what
  // another name holds must never change.
  if (::fstat(out.get(), &target_stat) != 0) return errno;
  if (target_stat.st_nlink > 1) return k_more_than_one_name;
  // The new length is reserved before any byte changes, so a full disk fails here and leaves the
  // target as it was.
  if (const int error = reserve(out.get(), target_stat.st_size, source_stat.st_size, target_stat.st_blksize);
      error != 0) {
    return error;
  }
  if (const int error = copy_contents(in, out.get(), source_stat.st_size); error != 0) return error;
  if (::ftruncate(out.get(), source_stat.st_size) != 0 || ::fsync(out.get()) != 0) return errno;
  return out.close();
}

// What placing a whole new copy beside the target came to.
struct Placed {
  int error = 0;
  // The folder refused the new file or the rename over the target: the target may still be
  // rewritten in place.
  bool refused = false;
  // An unnamed copy that could not be given a name: a named copy may still work.
  bool unnamed_only = false;
};

// A file without a name until it is whole: a kill mid-copy leaves nothing in the folder.
Placed place_unnamed_copy(int in, const struct stat& source_stat, const std::filesystem::path& folder,
                          const std::filesystem::path& target, mode_t mode, Clock::time_point deadline) {
  Descriptor out(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (out.get() < 0) return {errno, false, true};
  if (const int error = lock(out.get(), LOCK_EX, deadline); error != 0) return {error};
  if (const int error = set_mode(out.get(), mode); error != 0) return {error};
  if (const int error = copy_and_flush(in, source_stat, out.get(), deadline); error != 0) return {error};
  std::string name;
  if (const int error =
          make_hidden_name(folder, target, name, [&](const std::string& n) { return link_unnamed(out.get(), n); });
      error != 0) {
    return {error, false, true};
  }
  // A kill between naming and renaming leaves the hidden name: the one moment that can, as a file
  // cannot be linked over an existing name.
  if (::rename(name.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(name.c_str());
    return {error, rename_refused(error)};
  }
  return {};
}

// File systems without unnamed files get a named temporary one.
Placed place_named_copy(int in, const struct stat& source_stat, const std::filesystem::path& folder,
                        const std::filesystem::path& target, mode_t mode, Clock::time_point deadline) {
  std::string pattern = hidden_name_pattern(folder, target);
  Descriptor out(::mkostemp(pattern.data(), O_CLOEXEC));
  if (out.get() < 0) return {errno, refused_by_folder(errno)};
  const std::filesystem::path temporary(pattern);
  auto fail = [&](int error, bool refused = false) -> Placed {
    out.reset();
    ::unlink(temporary.c_str());
    return {error, refused};
  };
  // The lock lives on in a second descriptor of the copy until the rename is done.
  if (const int error = lock(out.get(), LOCK_EX, deadline); error != 0) return fail(error);
  const Descriptor held(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
  if (const int error = set_mode(out.get(), mode); error != 0) return fail(error);
  if (const int error = copy_and_flush(in, source_stat, out.get(), deadline); error != 0) return fail(error);
  if (const int error = out.close(); error != 0) return fail(error);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno, rename_refused(errno));
  return {};
}

// A read-only target refuses the copy as a plain overwrite would, instead of being renamed over; a
// folder is no target. 0 or the failure; `exists` tells whether there is a target at all.
int check_target(const std::filesystem::path& target, struct stat& target_stat, bool& exists) {
  exists = ::stat(target.c_str(), &target_stat) == 0;
  if (exists && S_ISDIR(target_stat.st_mode)) return EISDIR;
  if (exists && ::access(target.c_str(), W_OK) != 0) return errno;
  return 0;
}

// The mode a copy gives the target: the target's own, else what a new file gets.
mode_t copy_mode(bool target_exists, const struct stat& target_stat) {
  return target_exists ? (target_stat.st_mode & 07777) : (0666 & ~current_umask());
}

}  // namespace

void flush_folder(const std::filesystem::path& folder) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

mode_t current_umask() {
  if (const auto status = read_whole_file("/proc/self/status")) {
    if (const auto at = status->find("\nUmask:"); at != std::string::npos) {
      const char* first = status->data() + at + 7;
      const char* last = status->data() + status->size();
      while (first < last && (*first == ' ' || *first == '\t')) ++first;
      unsigned mask = 0;
      if (std::from_chars(first, last, mask, 8).ec == std::errc()) return static_cast<mode_t>(mask);
    }
  }
  return g_umask_at_start;
}

namespace {

// The replace of an opened source, within the deadline for its locks; 0 or the failure.
int replace_from(int in, const struct stat& source_stat, const std::filesystem::path& target,
                 Clock::time_point deadline) {
  struct stat target_stat{};
  bool target_exists = false;
  if (const int error = check_target(target, target_stat, target_exists); error != 0) return error;
  const auto folder = folder_of(target);
  const mode_t mode = copy_mode(target_exists, target_stat);
  remove_abandoned_copies(folder, target);
  Placed placed = place_unnamed_copy(in, source_stat, folder, target, mode, deadline);
  if (placed.unnamed_only) placed = place_named_copy(in, source_stat, folder, target, mode, deadline);
  if (placed.error != 0 && placed.refused && target_exists) {
    return overwrite_in_place(in, source_stat, target, deadline);
  }
  // Make the rename durable too; a failure here does not undo a finished replace.
  if (placed.error == 0) flush_folder(folder);
  return placed.error;
}

// A second name for the source's data as the target, taken while no rewrite in place runs: 0, or
// the errno of the failure with nothing changed.
int link_over(const std::filesystem::path& source, const struct stat& source_stat,
              const std::filesystem::path& target) {
  const auto folder = folder_of(target);
  std::string name;
  if (const int error =
          make_hidden_name(folder, target, name,
                           [&](const std::string& n) { return ::link(source.c_str(), n.c_str()) == 0 ? 0 : errno; });
      error != 0) {
    return error;
  }
  struct stat named{};
  // The name must be of the file opened and checked, not of one put in its place meanwhile.
  int error = ::stat(name.c_str(), &named) != 0 ? errno : 0;
  if (error == 0 && !same_file(named, source_stat)) error = ESTALE;
  if (error == 0 && ::rename(name.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(name.c_str());
    return error;
  }
  // A rename between two names of one file does nothing: another command made the target a name of
  // the same file meanwhile, and the hidden name is still there.
  if (::lstat(name.c_str(), &named) == 0 && same_file(named, source_stat)) ::unlink(name.c_str());
  flush_folder(folder);
  return 0;
}

// In a sticky folder only the owner of a file (or of the folder) may rename or remove its names: a
// second name of another user's file could be neither renamed over the target nor taken back.
bool may_move_names_of(const struct stat& file_stat, const std::filesystem::path& folder) {
  struct stat folder_stat{};
  if (::stat(folder.c_str(), &folder_stat) != 0) return false;
  const uid_t self = ::geteuid();
  return (folder_stat.st_mode & S_ISVTX) == 0 || self == 0 || file_stat.st_uid == self || folder_stat.st_uid == self;
}

}  // namespace

bool on_same_file_system(int fd, const std::filesystem::path& folder) {
  struct stat file_stat{};
  struct stat folder_stat{};
  return ::fstat(fd, &file_stat) == 0 && ::stat(folder.empty() ? "." : folder.c_str(), &folder_stat) == 0 &&
         file_stat.st_dev == folder_stat.st_dev;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
  Descriptor in;
  struct stat source_stat{};
  int error = open_source(source, in, source_stat);
  if (error == 0) error = replace_from(in.get(), source_stat, target, Clock::now() + k_lock_budget);
  if (error != 0) return std::unexpected(system_error_text(error));
  return {};
}

std::expected<void, std::string> keep_as_backup(const std::filesystem::path& source,
                                                const std::filesystem::path& target) {
  const auto deadline = Clock::now() + k_lock_budget;
  // First, as a name left by a kill is another name of the source, and locked while it is held.
  remove_abandoned_copies(folder_of(target), target);
  Descriptor in;
  struct stat source_stat{};
  struct stat target_stat{};
  bool target_exists = false;
  int error = open_source(source, in, source_stat);
  if (error == 0) error = check_target(target, target_stat, target_exists);
  // The source is held shared while it gets its second name, so that no rewrite in place is under
  // way; the next install's rename then leaves the backup as the data's only name.
  if (error == 0) error = lock(in.get(), LOCK_SH, deadline);
  if (error == 0) {
    // A file with other names, one reached through a link (the link itself would be named), or
    // where no name can be made: a copy.
    struct stat named{};
    if (source_stat.st_nlink != 1 || ::lstat(source.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        !may_move_names_of(source_stat, folder_of(target)) || link_over(source, source_stat, target) != 0) {
      error = replace_from(in.get(), source_stat, target, deadline);
    }
  }
  if (error != 0) return std::unexpected(system_error_text(error));
  return {};
}

std::expected<bool, std::string> move_over(const std::filesystem::path& source, const std::filesystem::path& target) {
  Descriptor in;
  struct stat source_stat{};
  if (open_source(source, in, source_stat) != 0) return false;
  // A link would be moved itself, not the file it names: the copy takes that file's bytes.
  struct stat named{};
  if (::lstat(source.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  struct stat target_stat{};
  bool target_exists = false;
  // A target the copy would refuse, or one on another disk: the copy decides.
  if (check_target(target, target_stat, target_exists) != 0) return false;
  const auto folder = folder_of(target);
  if (!on_same_file_system(in.get(), folder)) return false;
  if (const int error = set_mode(in.get(), copy_mode(target_exists, target_stat)); error != 0) {
    return std::unexpected(system_error_text(error));
  }
  if (::fsync(in.get()) != 0) return std::unexpected(system_error_text(errno));
  if (::rename(source.c_str(), target.c_str()) != 0) return false;
  flush_folder(folder);
  return true;
}

}  // namespace studvane
