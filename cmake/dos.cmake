# FOLVANE.COM, the MS-DOS program: the core and the back end in
# src/platform/dos, compiled by this machine's GCC with -m16 (code for a 386
# or later in real mode) and linked by GNU ld into a flat .COM image. It is
# built with `all` wherever the compiler and the linker can make it.

include(CheckCXXSourceCompiles)

# The flags every object of FOLVANE.COM is compiled with.
set(FOLVANE_DOS_FLAGS
  -m16 -march=i386 -Os -ffreestanding -nostdlib -fno-pic -fno-pie
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
  -fno-asynchronous-unwind-tables -mpreferred-stack-boundary=2)

# Can the compiler make 16-bit objects? Only compiled, not linked: the host's
# C library has no 16-bit variant.
set(_folvane_saved_type ${CMAKE_TRY_COMPILE_TARGET_TYPE})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
list(JOIN FOLVANE_DOS_FLAGS " " CMAKE_REQUIRED_FLAGS)
check_cxx_source_compiles(
  "int f(int x) { int r; asm(\"int $0x21\" : \"=a\"(r) : \"a\"(x)); return r; }"
  FOLVANE_DOS_COMPILER_WORKS)
unset(CMAKE_REQUIRED_FLAGS)
set(CMAKE_TRY_COMPILE_TARGET_TYPE ${_folvane_saved_type})

# Can the linker write 32-bit x86 ELF input into a flat binary?
set(FOLVANE_DOS_LINKER "${CMAKE_LINKER}")
if(NOT FOLVANE_DOS_LINKER)
  find_program(FOLVANE_DOS_LINKER NAMES ld.bfd ld)
endif()
set(_folvane_emulations "")
if(FOLVANE_DOS_LINKER)
  execute_process(COMMAND ${FOLVANE_DOS_LINKER} -V
                  OUTPUT_VARIABLE _folvane_emulations ERROR_QUIET RESULT_VARIABLE _folvane_ld_status)
endif()

if(NOT FOLVANE_DOS_COMPILER_WORKS)
  message(STATUS "FOLVANE.COM: skipped, ${CMAKE_CXX_COMPILER} cannot compile with -m16")
elseif(NOT _folvane_emulations MATCHES "elf_i386")
  message(STATUS "FOLVANE.COM: skipped, no linker with the elf_i386 emulation")
else()
  message(STATUS "FOLVANE.COM: built by ${CMAKE_CXX_COMPILER} -m16 and ${FOLVANE_DOS_LINKER}")
  # Its own directory scope, so that no flag meant for the host programs
  # (build type, sanitizers, position-independent code) reaches the objects.
  add_subdirectory(${PROJECT_SOURCE_DIR}/src/platform/dos ${PROJECT_BINARY_DIR}/dos)
endif()
