# Reliability: faults injected into the in-memory volume, faults of the real
# system around the real program, stress trees, and (with FOLVANE_FUZZ) the
# libFuzzer targets. Included from tests/CMakeLists.txt.

set(_rel ${CMAKE_CURRENT_LIST_DIR}/reliability)

# Faults of the in-memory volume, at every position of a fixed tree.
add_executable(reliability_fault_tests ${_rel}/faults_test.cpp ${_rel}/texts_test.cpp
  ${FOLVANE_MEMORY_VOLUME})
target_link_libraries(reliability_fault_tests PRIVATE folvane_core folvane_test_support
  GTest::gtest GTest::gtest_main)
gtest_discover_tests(reliability_fault_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "reliability")

# A shim preloaded into the real program: files whose names carry a marker
# fail to read with EIO, block, wait at a gate, are cut short or grow when
# opened, or have a directory on their path swapped for a link.
add_library(folvane_fault_shim SHARED ${_rel}/fault_shim.c)
set_target_properties(folvane_fault_shim PROPERTIES PREFIX "" OUTPUT_NAME "fault_shim")
target_link_libraries(folvane_fault_shim PRIVATE ${CMAKE_DL_LIBS})
# The shim must not carry a sanitizer runtime of its own.
target_compile_options(folvane_fault_shim PRIVATE -fno-sanitize=all)
target_link_options(folvane_fault_shim PRIVATE -fno-sanitize=all)

# The real program under faults of the system, and on stress trees.
add_executable(reliability_system_tests ${_rel}/system_faults_test.cpp ${_rel}/stress_test.cpp
  ${_rel}/threads_test.cpp ${FOLVANE_MEMORY_VOLUME})
target_link_libraries(reliability_system_tests PRIVATE folvane_core folvane_test_support
  GTest::gtest GTest::gtest_main Threads::Threads)
target_compile_definitions(reliability_system_tests PRIVATE
  FOLVANE_BINARY="$<TARGET_FILE:folvane>"
  COMPARE_BINARY="$<TARGET_FILE:folvane-compare>"
  FOLVANE_FAULT_SHIM="$<TARGET_FILE:folvane_fault_shim>")
if(FOLVANE_SANITIZE OR FOLVANE_SANITIZE_THREAD)
  # Under the sanitizers (ThreadSanitizer too) the program is several times
  # slower: the stress trees and the threads test's tree are made smaller
  # there (the full sizes run in the normal build). A limit on address
  # space cannot hold a program whose sanitizers reserve terabytes of it:
  # FOLVANE_SANITIZED says the program is built so.
  target_compile_definitions(reliability_system_tests PRIVATE FOLVANE_STRESS_SCALE=10
    FOLVANE_SANITIZED=1)
endif()
add_dependencies(reliability_system_tests folvane folvane-compare folvane_fault_shim)
gtest_discover_tests(reliability_system_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "reliability" TIMEOUT 600)
# The faults of the system again with files read ahead on eight threads:
# each injected fault still shows on its own line only.
gtest_discover_tests(reliability_system_tests DISCOVERY_TIMEOUT 60
  TEST_PREFIX "threads8." TEST_FILTER "system_faults.*"
  PROPERTIES LABELS "reliability" TIMEOUT 600 ENVIRONMENT "FOLVANE_THREADS=8")

# libFuzzer targets: configure with clang and -DFOLVANE_FUZZ=ON (see
# tests/fuzz/ci.sh, which also passes the sanitizer flags for the core).
option(FOLVANE_FUZZ "Build the libFuzzer targets" OFF)
if(FOLVANE_FUZZ)
  include(${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz.cmake)
endif()
