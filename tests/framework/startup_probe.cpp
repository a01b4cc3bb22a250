// Start-up with a context builder of the test's choosing:
//   startup_probe fail-context   the builder reports where it runs, then fails
//   startup_probe no-thread      too little address space left for the context thread's stack

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/application_context.hpp"
#include "app/startup.hpp"

namespace {

// Prints the stack size and name of the thread it is called on, plus two environment variables, so
// the caller can see where run_with runs the builder and with what environment; then it fails with
// a fixed message.
std::expected<studvane::framework::ApplicationContext, std::string> failing_builder() {
  pthread_attr_t attributes;
  std::size_t stack = 0;
  // If the attributes cannot be read, the stack size is printed as 0.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  }
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::fprintf(stderr, "probe: stack %zu\nprobe: thread %s\n", stack, name);
  for (const char* variable : {"https_proxy", "STUDVANE_PROBE_VALUE"}) {
    const char* value = std::getenv(variable);
    std::fprintf(stderr, "probe: %s=%s\n", variable, value != nullptr ? value : "(unset)");
  }
  return std::unexpected(std::string("probe context failure"));
}

// Caps the address space at current use plus 2 MiB, too little to map a larger thread stack. The
// first field of statm is the program size in pages, so 5000 pages of 4096 bytes give 20480000
// bytes.
void limit_address_space() {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlimit limit{used + 2 * 1024 * 1024, used + 2 * 1024 * 1024};
  setrlimit(RLIMIT_AS, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the mode is empty, which prints the usage and exits with 2.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fail-context") {
    studvane::app::run_with(failing_builder);
  } else if (mode == "no-thread") {
    limit_address_space();
    studvane::app::run_with(studvane::app::build_application_context);
  } else {
    std::fprintf(stderr, "usage: startup_probe fail-context|no-thread\n");
    return 2;
  }
  return 0;
}
