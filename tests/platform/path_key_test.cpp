/*
 * Checks path keys, the form in which paths are compared. windows_path_key is tested on UTF-16
 * pairs against the Windows rules for drives, shares, the long prefix and "." segments. path_key
 * is tested against whichever rule system_kind() reports for the running system.
 */
#include "platform/path_key.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/platform.hpp"

namespace studvane::platform {
namespace {

TEST(WindowsPathKey, ComponentsDecideTheDriveLetterWithoutCase) {
  struct Case {
    std::u16string_view a;
    std::u16string_view b;
    bool equal;
  };
  // "\" and "/" both separate, and repeated or trailing ones vanish. A "." segment drops unless it
  // leads, while ".." stays. Only the drive letter ignores case, and drive-relative, rooted and
  // relative paths all differ.
  const Case cases[] = {
      {u"C:\\Steam", u"c:\\Steam\\", true},
      {u"C:\\Steam", u"C:/Steam", true},
      {u"C:\\Steam", u"C:\\\\Steam//", true},
      {u"C:\\Steam\\.\\steamapps\\.", u"C:\\Steam\\steamapps", true},
      {u"C:\\Steam", u"C:\\steam", false},
      {u"C:\\Steam", u"D:\\Steam", false},
      {u"C:\\Steam", u"C:Steam", false},
      {u"C:\\Steam", u"\\Steam", false},
      {u"\\Steam", u"Steam", false},
      {u"C:\\a\\..\\Steam", u"C:\\Steam", false},
      {u"a\\.", u"a", true},
      {u".\\a", u"a", false},
      {u".", u".\\", true},
      // A network share: the server and share as written, either slash.
      {u"\\\\server\\share\\Steam", u"//server/share/Steam", true},
      {u"\\\\server\\share", u"\\\\server\\share\\", true},
      {u"\\\\server\\share\\Steam", u"\\\\Server\\share\\Steam", false},
      {u"\\\\server\\share\\Steam", u"\\server\\share\\Steam", false},
      // The long form is a prefix of its own, in which only "\" separates and "." counts.
      {u"\\\\?\\C:\\Steam", u"C:\\Steam", false},
      {u"\\\\?\\C:\\Steam\\", u"\\\\?\\C:\\Steam", true},
      {u"\\\\?\\C:\\a/b", u"\\\\?\\C:\\a\\b", false},
      {u"\\\\?\\C:\\a\\.", u"\\\\?\\C:\\a", false},
      {u"\\\\?\\UNC\\server\\share\\x", u"\\\\server\\share\\x", false},
      {u"\\\\?\\UNC\\server\\share\\x", u"\\\\?\\UNC\\server\\share\\\\x", true},
      {u"", u"", true},
      {u"", u".", false},
  };
  // Each pair is compared both ways round, so the key equality must be symmetric.
  for (const auto& c : cases) {
    // The UTF-8 copies serve only the failure message.
    const std::string a = utf16_to_utf8_lossy(c.a);
    const std::string b = utf16_to_utf8_lossy(c.b);
    EXPECT_EQ(windows_path_key(c.a) == windows_path_key(c.b), c.equal) << '"' << a << "\" vs \"" << b << '"';
    EXPECT_EQ(windows_path_key(c.b) == windows_path_key(c.a), c.equal) << '"' << b << "\" vs \"" << a << '"';
  }
}

// The system's own paths take the system's rule.
TEST(PathKey, FollowsThisSystemsRule) {
  // Drive letters fold only on Windows, repeated and trailing slashes fold everywhere, and other
  // letters never fold.
  const bool windows = system_kind() == SystemKind::windows;
  EXPECT_EQ(path_key("C:/Steam") == path_key("c:\\Steam"), windows);
  EXPECT_EQ(path_key("/a//b/") == path_key("/a/b"), true);
  EXPECT_EQ(path_key("/a/b") == path_key("/a/B"), false);
}

}  // namespace
}  // namespace studvane::platform
