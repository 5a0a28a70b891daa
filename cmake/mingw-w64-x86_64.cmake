# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads:
# the win32-threads variant has no std::mutex).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_PREFIX_PATH=<Qt ...>
# scripts/mingw-deps.sh builds Qt, GoogleTest and Google Benchmark for
# it and prints the prefix to pass. Test programs run under wine (cmake/wine.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_zk_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_zk_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zk_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_zk_triple}-windres)
set(CMAKE_STRIP ${_zk_triple}-strip CACHE FILEPATH "")

# The prefixes given in CMAKE_PREFIX_PATH (Qt ... built for MinGW)
# are roots of their own, so packages are found there and never on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_zk_triple} ${CMAKE_PREFIX_PATH})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
