// The program's entry: start-up does the rest.

#include <cstdlib>

#include "app/startup.hpp"
#include "platform/platform.hpp"

namespace {

void entry_point(int argc, char** argv) {
  studvane::platform::prepare_process();
  studvane::app::run(argc, argv);
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) { entry_point(argc, argv); }
