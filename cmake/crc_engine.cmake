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

function(folvane_crc_configure target)
  if(FOLVANE_CRC_ARM64)
    target_compile_definitions(${target} PUBLIC FOLVANE_CRC32_ARM64=1)
  endif()
endfunction()
