# Cross-compiling for 64-bit Windows with Debian's mingw-w64, posix thread model (std::thread and
# std::mutex need it). Programs link libgcc, libstdc++ and winpthread statically, so they need
# only Windows' own DLLs. STUDVANE_WINDOWS_DEPS is the prefix of the cross-built libraries
# (tools/windows/build-deps prints it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(STUDVANE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${STUDVANE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${STUDVANE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${STUDVANE_MINGW}-windres)

if(NOT STUDVANE_WINDOWS_DEPS AND DEFINED ENV{STUDVANE_WINDOWS_DEPS})
  set(STUDVANE_WINDOWS_DEPS $ENV{STUDVANE_WINDOWS_DEPS})
endif()
# try_compile projects read this file again: they get the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STUDVANE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${STUDVANE_MINGW} ${STUDVANE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the cross-built prefix, never the build machine's own .pc files, and
# hands out what static linking needs.
set(ENV{PKG_CONFIG_LIBDIR} "${STUDVANE_WINDOWS_DEPS}/lib/pkgconfig:${STUDVANE_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
