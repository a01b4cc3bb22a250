// A library that opens a descriptor without close-on-exec as it is loaded, as some libraries of
// the window process do.

#include <fcntl.h>

namespace {

int g_descriptor = -1;

__attribute__((constructor)) void open_at_load() { g_descriptor = ::open("/dev/urandom", O_RDONLY); }

}  // namespace

extern "C" int descriptor_left_open() { return g_descriptor; }
