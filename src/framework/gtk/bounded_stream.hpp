#pragma once

#include <gio/gio.h>

#include "owned.hpp"

namespace studvane::framework {

// The first `length` bytes of the descriptor's file, read as they are asked for; takes the
// descriptor. A file that grows while it is served is cut at the size it had when it was checked,
// whether its bytes are read or skipped. Not pollable, so GIO runs its reads on a worker thread,
// never on the main one.
gtk::Object<GInputStream> bounded_file_stream(int fd, goffset length);

}  // namespace studvane::framework
