// Read by the layer tests, never built: each line below names the system, as no core source may.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/umask.hpp"
#ifdef _WIN32
#include <windows.h>
#endif
