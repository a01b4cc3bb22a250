#include <gtest/gtest.h>

#include <string>

#include "core/install.hpp"

namespace studvane {
namespace {

// A backslash separates folders here and a drive can lead a name: either would take the join out
// of the Collections folder.
TEST(WindowsCollectionNames, OnlyOneComponentNamesACollection) {
  for (const std::string name :
       {"..\\elsewhere", "Nested\\Inner", "Boots\\", "\\Boots", "C:Boots", "C:\\Boots", "\\\\server\\share"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_plain_folder_name(name));
  }
  EXPECT_TRUE(is_plain_folder_name("Neon Strike"));
  EXPECT_TRUE(is_plain_folder_name("Jürgen's boots"));
}

}  // namespace
}  // namespace studvane
