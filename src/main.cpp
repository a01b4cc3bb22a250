// The program's entry: start-up does the rest.

#include <cstdlib>

#include "app/startup.hpp"

namespace {

void entry_point() {
  studvane::app::run();
  std::exit(0);
}

}  // namespace

int main() { entry_point(); }
