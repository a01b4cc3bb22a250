# Fails when a source under ROOT includes a POSIX or Win32 header, or a header of one system's side
# of src/base and src/platform, or asks which system it is built for, and names each such line.
#   cmake -DROOT=FOLDER -P system_names.cmake
set(posix_headers aio cpio dirent dlfcn fcntl fmtmsg fnmatch ftw glob grp iconv langinfo libgen monetary mqueue ndbm
  nl_types poll pthread pwd regex sched search semaphore signal spawn strings stropts syslog tar termios trace ulimit
  unistd utime utmpx wordexp)
set(win32_headers windows winbase winnt winsock2 ws2tcpip io direct process shlobj knownfolders fileapi handleapi
  synchapi processthreadsapi)
list(JOIN posix_headers "|" posix)
list(JOIN win32_headers "|" win32)
set(header "((sys|arpa|net|netinet|linux|asm)/.+|${posix}|${win32})\\.h")
set(macro "_WIN32|_WIN64|__MINGW32__|__MINGW64__|__CYGWIN__|__linux__|__linux|__gnu_linux__|__unix__|__unix|__APPLE__|_MSC_VER|_POSIX_VERSION")

file(GLOB_RECURSE sources "${ROOT}/*.cpp" "${ROOT}/*.hpp")
set(count 0)
foreach(source IN LISTS sources)
  file(STRINGS "${source}" directives REGEX "^[ \t]*#[ \t]*(include|if|ifdef|ifndef|elif)")
  foreach(line IN LISTS directives)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]${header}[>\"]" OR
       line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"](base|platform)/(posix|win32)/" OR
       line MATCHES "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif).*(${macro})")
      message(STATUS "${source}: ${line}")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
endforeach()
if(count GREATER 0)
  message(FATAL_ERROR "${count} lines name the system")
endif()
