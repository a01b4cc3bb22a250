// Loaded into a child with LD_PRELOAD, it plays what a test cannot make a disk or another process
// do on demand, each switched on by a variable of the child's environment:
// - STUDVANE_FAULT_EIO_SUFFIX: every call on a path ending so fails with EIO, as a bad disk would;
// - STUDVANE_FAULT_TRACE: the names changed and the folders flushed are written to that file, a
//   line each ("rename FROM TO", "unlink PATH", "fsync PATH"), in the order they happen;
// - STUDVANE_FAULT_LINK_FIRST: before a hard link to a hidden ".…partial-" name is made, that path is
//   made another name of the same file, as a second command making its backup at once would.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool failing(const char* path) {
  const char* suffix = std::getenv("STUDVANE_FAULT_EIO_SUFFIX");
  if (suffix == nullptr || path == nullptr) return false;
  const std::size_t n = std::strlen(path);
  const std::size_t m = std::strlen(suffix);
  return n >= m && std::strcmp(path + n - m, suffix) == 0;
}

int fail() {
  errno = EIO;
  return -1;
}

void trace(const std::string& line) {
  const char* file = std::getenv("STUDVANE_FAULT_TRACE");
  if (file == nullptr) return;
  static const auto real_open = next<int (*)(const char*, int, ...)>("open");
  const int fd = real_open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

mode_t mode_of(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (failing(path)) return fail();
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (failing(path)) return fail();
  return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

// What a build with _FORTIFY_SOURCE calls where the flags are not known when it is compiled.
int __open_2(const char* path, int flags) {
  if (failing(path)) return fail();
  return next<int (*)(const char*, int)>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (failing(path)) return fail();
  return next<int (*)(const char*, int)>("__open64_2")(path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (failing(path)) return fail();
  return next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

int stat(const char* path, struct stat* st) {
  if (failing(path)) return fail();
  return next<int (*)(const char*, struct stat*)>("stat")(path, st);
}

int lstat(const char* path, struct stat* st) {
  if (failing(path)) return fail();
  return next<int (*)(const char*, struct stat*)>("lstat")(path, st);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  if (failing(path)) return fail();
  return next<int (*)(int, const char*, struct stat*, int)>("fstatat")(dir, path, st, flags);
}

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
  if (failing(path)) return fail();
  return next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx")(dir, path, flags, mask, st);
}

int access(const char* path, int mode) {
  if (failing(path)) return fail();
  return next<int (*)(const char*, int)>("access")(path, mode);
}

int rename(const char* from, const char* to) {
  if (failing(from) || failing(to)) return fail();
  const int rc = next<int (*)(const char*, const char*)>("rename")(from, to);
  if (rc == 0) trace(std::string("rename ") + from + " " + to);
  return rc;
}

int unlink(const char* path) {
  if (failing(path)) return fail();
  const int rc = next<int (*)(const char*)>("unlink")(path);
  if (rc == 0) trace(std::string("unlink ") + path);
  return rc;
}

int link(const char* from, const char* to) {
  if (failing(from) || failing(to)) return fail();
  static const auto real_link = next<int (*)(const char*, const char*)>("link");
  const char* first = std::getenv("STUDVANE_FAULT_LINK_FIRST");
  if (first != nullptr && std::strstr(to, ".partial-") != nullptr) {
    next<int (*)(const char*)>("unlink")(first);
    real_link(from, first);
  }
  return real_link(from, to);
}

int fsync(int fd) {
  const int rc = next<int (*)(int)>("fsync")(fd);
  struct stat st{};
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (rc == 0 && n > 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) trace("fsync " + std::string(path, n));
  return rc;
}

}  // extern "C"
