# libFuzzer targets. Configure with clang, -DFOLVANE_FUZZ=ON and
# -fsanitize=fuzzer-no-link,address,undefined in CMAKE_C_FLAGS and
# CMAKE_CXX_FLAGS so that the core is instrumented too (tests/fuzz/ci.sh).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "FOLVANE_FUZZ needs clang (CC=clang CXX=clang++)")
endif()

set(_fuzz ${CMAKE_CURRENT_LIST_DIR})
foreach(target fuzz_args fuzz_mask fuzz_grouped fuzz_tree)
  add_executable(${target} ${_fuzz}/${target}.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/memory_volume.cpp)
  target_link_libraries(${target} PRIVATE folvane_core folvane_report_parse)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
target_sources(fuzz_mask PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/mask_match.cpp)
add_custom_target(fuzz_targets DEPENDS fuzz_args fuzz_mask fuzz_grouped fuzz_tree)
