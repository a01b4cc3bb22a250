#pragma once

#include <sys/types.h>

namespace studvane::platform {

// The process's file-mode creation mask, read without changing it: the mask is shared by all
// threads, so even a moment's change would give a file another thread creates then the wrong mode.
mode_t current_umask();

}  // namespace studvane::platform
