# Toolchain file: folvane.exe, the 64-bit Windows program, built on Debian or
# Ubuntu by the MinGW-w64 cross compiler of the package
# g++-mingw-w64-x86-64-posix and run here by Wine:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake --build build-win
#
# tests/windows/run.sh builds with it and runs the Windows tests under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FOLVANE_CROSS_TRIPLE x86_64-w64-mingw32)
# The "-posix" compilers use the POSIX thread model (winpthreads), which the
# C++ runtime's std::atomic and thread-safe statics need.
set(CMAKE_C_COMPILER ${FOLVANE_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FOLVANE_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FOLVANE_CROSS_TRIPLE}-windres)

# Headers and libraries come from the target's tree only; programs are this
# machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${FOLVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What the build runs for the target goes through Wine.
find_program(FOLVANE_WINE NAMES wine64 wine)
if(FOLVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FOLVANE_WINE})
endif()
