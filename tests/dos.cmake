# FOLVANE.COM under DOSBox, on FAT images made with mtools (tests/dos), and
# the splitting of its command tail on this machine.
#
# The DOSBox tests report SKIPPED (status 77) where DOSBox or mtools is not
# installed or where cmake/dos.cmake could not build FOLVANE.COM; the test
# that its processor check runs first, where objdump is missing.

add_executable(dos_command_line_tests
  dos/command_line_test.cpp
  ../src/platform/dos/command_line.cpp)
target_include_directories(dos_command_line_tests PRIVATE ../src)
target_link_libraries(dos_command_line_tests PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(dos_command_line_tests TEST_PREFIX "dos." DISCOVERY_TIMEOUT 60)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "DOS tests under DOSBox: not registered, no Python 3")
  return()
endif()

# cmake/dos.cmake is read after this file: whether it made the target is
# known only when the build system is generated.
set(dos_cases
  whole_run usage two_drives slash_separators attributes no_match disk_full cross_check
  deep_cross_check compare_with_posix)
foreach(dos_case ${dos_cases})
  add_test(NAME dos.${dos_case}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/dos/run_dos.py
      --com ${PROJECT_BINARY_DIR}/FOLVANE.COM
      --com-built $<TARGET_EXISTS:folvane_com>
      --posix $<TARGET_FILE:folvane>
      --compare $<TARGET_FILE:folvane-compare>
      --golden ${CMAKE_CURRENT_SOURCE_DIR}/dos/golden
      ${dos_case})
  set_tests_properties(dos.${dos_case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()

# DOSBox has no processor older than a 386: instead of running the refusal,
# the test reads the code that runs until the processor check has accepted
# the processor, which must be 8086 code.
add_test(NAME dos.processor_check_first
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/dos/processor_check.py
    --com ${PROJECT_BINARY_DIR}/FOLVANE.COM
    --com-built $<TARGET_EXISTS:folvane_com>
    --map ${PROJECT_BINARY_DIR}/FOLVANE.map)
set_tests_properties(dos.processor_check_first PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
