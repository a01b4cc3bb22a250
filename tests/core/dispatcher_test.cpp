#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace studvane {
namespace {

using testing::call_command;

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  for (const std::string name : {"Get_current_version", "get_current_version ", "", "plugin:event|listen"}) {
    const auto result = call_command(name, nlohmann::json::object());
    EXPECT_FALSE(result.handled) << name;
  }
  EXPECT_EQ(command_not_found("get_current_version "), "Command get_current_version  not found");
}

}  // namespace
}  // namespace studvane
