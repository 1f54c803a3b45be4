# libFuzzer targets. Configure with clang, -DFOLVANE_FUZZ=ON and
# -fsanitize=fuzzer-no-link,address,undefined in CMAKE_C_FLAGS and
# CMAKE_CXX_FLAGS so that the core is instrumented too (tests/fuzz/ci.sh).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "FOLVANE_FUZZ needs clang (CC=clang CXX=clang++)")
endif()

set(_fuzz ${CMAKE_CURRENT_LIST_DIR})
# targets.txt names each target and how many inputs CI gives it.
file(STRINGS ${_fuzz}/targets.txt _fuzz_lines REGEX "^[a-z_]+ ")
set(_fuzz_targets "")
foreach(line ${_fuzz_lines})
  string(REGEX REPLACE " .*" "" target "${line}")
  list(APPEND _fuzz_targets ${target})
  add_executable(${target} ${_fuzz}/${target}.cpp ${FOLVANE_MEMORY_VOLUME})
  target_link_libraries(${target} PRIVATE folvane_core folvane_test_support)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
target_sources(fuzz_mask PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/mask_match.cpp)
target_link_libraries(fuzz_report PRIVATE folvane_compare)
add_custom_target(fuzz_targets DEPENDS ${_fuzz_targets})
