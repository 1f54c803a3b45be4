# Sources of crc32_update for the hosted builds, and the per-file flags they
# need. folvane_crc_configure(target) applies anything target-wide.
#
# Every hosted build gets the dispatcher, the portable engine and
# crc32_combine (joining the CRCs of pieces checksummed apart). The x86-64
# engines select their instruction sets per function (target attributes),
# so they need no flags and compile to nothing where the compiler is too old.
# The ARM64 engine needs the CRC extension for its whole file; it is added
# only when the compiler accepts that.
# (The MS-DOS build's crc32_update is the byte-at-a-time engine of the core.)
set(FOLVANE_CRC_SOURCES
  src/checksum/crc32_dispatch.cpp
  src/checksum/crc32_combine.cpp
  src/checksum/crc32_portable.cpp
  src/checksum/crc32_x86_pclmul.cpp
  src/checksum/crc32_x86_vpclmul256.cpp
  src/checksum/crc32_x86_vpclmul512.cpp)

set(FOLVANE_CRC_ARM64 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-march=armv8-a+crc")
  check_cxx_source_compiles([=[
    #if defined(__AARCH64EB__)
    #error the engine reads little-endian words
    #endif
    #include <arm_acle.h>
    #include <stdint.h>
    int main(void) { return (int)__crc32d(0u, (uint64_t)0); }
  ]=] FOLVANE_CRC_HAVE_ARM64_CRC)
  unset(CMAKE_REQUIRED_FLAGS)
  if(FOLVANE_CRC_HAVE_ARM64_CRC)
    set(FOLVANE_CRC_ARM64 ON)
    list(APPEND FOLVANE_CRC_SOURCES src/checksum/crc32_arm64.cpp)
    set_source_files_properties(src/checksum/crc32_arm64.cpp
      PROPERTIES COMPILE_OPTIONS "-march=armv8-a+crc")
  endif()
endif()

# MinGW-w64 GCC keeps the Windows stack aligned to 16 bytes only, yet may
# spill 32- and 64-byte vectors there with aligned moves, which fault (GCC
# bug 54412). Where its assembler can write every aligned vector move as an
# unaligned one (binutils 2.38 and later), the wide engines are built so and
# offered; otherwise crc32_engines.h leaves them out of that build.
set(FOLVANE_CRC_UNALIGNED_MOVES OFF)
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-Wa,-muse-unaligned-vector-move FOLVANE_CRC_HAVE_UNALIGNED_MOVES)
  if(FOLVANE_CRC_HAVE_UNALIGNED_MOVES)
    set(FOLVANE_CRC_UNALIGNED_MOVES ON)
    set_source_files_properties(src/checksum/crc32_x86_vpclmul256.cpp
      src/checksum/crc32_x86_vpclmul512.cpp
      PROPERTIES COMPILE_OPTIONS -Wa,-muse-unaligned-vector-move)
  endif()
endif()

function(folvane_crc_configure target)
  if(FOLVANE_CRC_ARM64)
    target_compile_definitions(${target} PUBLIC FOLVANE_CRC32_ARM64=1)
  endif()
  if(FOLVANE_CRC_UNALIGNED_MOVES)
    target_compile_definitions(${target} PUBLIC FOLVANE_CRC32_UNALIGNED_VECTOR_MOVES=1)
  endif()
endfunction()
