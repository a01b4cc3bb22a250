#pragma once

// One call through the command bridge, waited for, with a check that it is answered exactly once.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "framework/command_bridge.hpp"

namespace studvane::framework {

inline Answer call_through(CommandBridge& bridge, const std::string& name, nlohmann::json args, bool own_page,
                           const std::string& label) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answers = std::make_shared<int>(0);
  IncomingCall incoming{name, std::move(args), false, own_page, label, label, [promise, answers](Answer a) {
                          if ((*answers)++ == 0) promise->set_value(std::move(a));
                        }};
  bridge.invoke(std::move(incoming));
  Answer answer = promise->get_future().get();
  EXPECT_EQ(*answers, 1) << name;
  return answer;
}

}  // namespace studvane::framework
