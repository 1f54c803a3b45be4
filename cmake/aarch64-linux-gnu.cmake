# Toolchain file: Folvane for 64-bit ARM Linux, built on Debian or Ubuntu by
# the cross compiler of the packages g++-aarch64-linux-gnu (compiler, and the
# C library under /usr/aarch64-linux-gnu) and run by qemu-user:
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# tests/cross/aarch64.sh builds with it and runs the results under QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FOLVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${FOLVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FOLVANE_CROSS_TRIPLE}-g++)

# Headers, libraries and CMake packages come from the target's tree only,
# never from this machine's /usr (an x86-64 zlib or GoogleTest would not
# link); programs (python3, dpkg-deb) are this machine's. A package built for
# the target elsewhere is passed by its <Package>_DIR.
set(CMAKE_FIND_ROOT_PATH /usr/${FOLVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The build runs what it made for the target through QEMU: GoogleTest's
# test discovery, and CTest. `-cpu max` offers every extension QEMU knows,
# the CRC32 instructions among them; -L points the program's loader and
# libraries at the target's tree.
find_program(FOLVANE_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(FOLVANE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${FOLVANE_QEMU_AARCH64} -cpu max -L /usr/${FOLVANE_CROSS_TRIPLE})
endif()
