/*
 * Tests the platform layer's thread starter, its folder queries and its absolute-path rule.
 * run_on_new_thread must run the job on a separate thread that carries the given name and exactly
 * the given stack size, and it must report a stack the system refuses as an error. this_thread
 * reads that name and size straight from the operating system on the new thread, so the check does
 * not rest on the platform code's own report. The folder tests run temp_folder, executable_path,
 * current_folder and canonical_path against a scratch folder with a non-ASCII name.
 * is_absolute_path is checked against a table of POSIX and Windows answers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/platform.hpp"
#include "scratch_folder.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace studvane::platform {
namespace {

using test::ScratchFolder;
using test::utf8_path;

// Filled on the started thread and copied out through the job's capture.
struct ThreadSeen {
  std::thread::id id;
  std::size_t stack = 0;
  std::string name;
};

// The running thread's whole stack and its name, as the system reports them.
ThreadSeen this_thread() {
  ThreadSeen seen;
  seen.id = std::this_thread::get_id();
#ifdef _WIN32
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  // The limits are the stack's lowest and highest addresses, so their difference is its whole
  // size.
  seen.stack = high - low;
  using GetThreadDescriptionCall = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time; when the function or the call fails, the name stays empty.
  const auto describe = reinterpret_cast<GetThreadDescriptionCall>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR name = nullptr;
  if (describe != nullptr && SUCCEEDED(describe(::GetCurrentThread(), &name))) {
    // Each wide unit is narrowed to one char, which holds for the ASCII names used here.
    for (const wchar_t* c = name; *c != L'\0'; ++c) seen.name += static_cast<char>(*c);
    ::LocalFree(name);
  }
#else
  pthread_attr_t attributes;
  // These are the running thread's actual attributes; when the call fails, the stack stays 0.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &seen.stack);
    pthread_attr_destroy(&attributes);
  }
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
#endif
  return seen;
}

// Two sizes, so that neither a dropped size nor the system's default passes; the smaller first, as
// the C library may hand a later thread a larger stack that an ended one left.
TEST(RunOnNewThread, TheJobRunsOnANamedThreadWithTheWholeStackAskedFor) {
  for (const std::size_t stack : {std::size_t(5) * 1024 * 1024, std::size_t(8) * 1024 * 1024}) {
    ThreadSeen seen;
    // The name is 15 characters, which fits Linux's limit of 15 characters plus the NUL for a
    // thread name.
    const auto ran = run_on_new_thread("gen-app-context", stack, [&seen] { seen = this_thread(); });
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_NE(seen.id, std::this_thread::get_id());
    // 5 MiB is 5242880 bytes and 8 MiB is 8388608; the stack must match exactly, not merely be at
    // least this size.
    EXPECT_EQ(seen.stack, stack);
    EXPECT_EQ(seen.name, "gen-app-context");
  }
}

TEST(RunOnNewThread, AStackTheSystemCannotGiveIsTheSystemsError) {
  bool ran_job = false;
  // 2^62 bytes exceeds any address space, so the system must refuse it. The error text must not be
  // empty, and the job must never run.
  const auto ran = run_on_new_thread("too-big", std::size_t(1) << 62, [&ran_job] { ran_job = true; });
  ASSERT_FALSE(ran.has_value());
  EXPECT_FALSE(ran.error().empty());
  EXPECT_FALSE(ran_job);
}

// Each folder comes back as the system gives it, whatever its letters.
TEST(Folders, TheSystemsFoldersComeBackWhole) {
  EXPECT_TRUE(is_absolute_path(temp_folder())) << temp_folder();
  EXPECT_TRUE(fs::is_directory(temp_folder())) << temp_folder();

  const auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(is_absolute_path(*exe));
  // The stem drops any extension, so the same name holds where executables end in .exe.
  EXPECT_EQ(exe->stem(), "system_test");

  ScratchFolder scratch;
  // A name with non-ASCII letters and a space, built from UTF-8 so it is the same on every system.
  const fs::path named = scratch / utf8_path(
                                       "St\xC3\xBC"
                                       "d vane \xE2\x9C\x93");
  fs::create_directories(named / "Collections");
  std::ofstream(named / "Collections" / "preview.png") << "png";
  // The working folder is restored before any ASSERT. An ASSERT returns early, and the process
  // must not be left inside the scratch folder that is about to be removed.
  const fs::path before = fs::current_path();
  fs::current_path(named);
  const auto current = current_folder();
  // The ".." is resolved through the working folder set just above.
  const auto canonical = canonical_path(fs::path("..") / named.filename() / "Collections" / "preview.png");
  fs::current_path(before);
  const auto from_root = canonical_path(named / "Collections" / "preview.png");
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(path_key(*current), path_key(named)) << *current;
  ASSERT_TRUE(canonical.has_value()) << canonical.error().message();
  EXPECT_TRUE(is_absolute_path(*canonical)) << *canonical;
  ASSERT_TRUE(from_root.has_value()) << from_root.error().message();
  // Reaching the file through ".." and by its full path must give the same canonical path.
  EXPECT_EQ(path_key(*canonical), path_key(*from_root)) << *canonical << " vs " << *from_root;
  EXPECT_EQ(canonical->parent_path().parent_path().filename(), named.filename()) << *canonical;
  if (system_kind() == SystemKind::windows) {
    // The final path in its long form, as the page's local-file addresses take it.
    EXPECT_TRUE(canonical->native().starts_with(fs::path("\\\\?\\").native())) << *canonical;
  }
  // A missing file gives an error, not a path.
  EXPECT_FALSE(canonical_path(named / "missing").has_value());
}

TEST(Folders, AbsoluteAsThisSystemHasIt) {
  const bool windows = system_kind() == SystemKind::windows;
  struct Case {
    const char* path;
    bool posix;
    bool windows;
  };
  // On POSIX only "/Steam" is absolute. On Windows a drive with a separator, a UNC share and a
  // "\\?\" path are absolute. The drive-relative "C:Steam" and the root-relative "\Steam" are not
  // absolute on either system.
  const Case cases[] = {
      {"/Steam", true, false},       {"C:\\Steam", false, true}, {"C:/Steam", false, true},
      {"C:Steam", false, false},     {"\\Steam", false, false},  {"\\\\server\\share\\x", false, true},
      {"\\\\?\\C:\\x", false, true}, {"Steam", false, false},    {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_absolute_path(c.path), windows ? c.windows : c.posix) << c.path;
  }
}

}  // namespace
}  // namespace studvane::platform
