// The program's entry: start-up does the rest.

#include <cstdlib>

#include "app/startup.hpp"
#include "platform/platform.hpp"

namespace {

void entry_point() {
  studvane::platform::prepare_process();
  studvane::app::run();
  std::exit(0);
}

}  // namespace

int main() { entry_point(); }
