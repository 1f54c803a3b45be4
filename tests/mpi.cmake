# folvane-mpi (built where MPI is found, cmake/mpi.cmake) against folvane:
# reports byte for byte at 1, 2, 4 and 8 ranks, a rank whose reads fail, a
# rank killed in the middle, folvane-compare on its reports. Included from
# tests/CMakeLists.txt.
if(NOT FOLVANE_MPI)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "folvane-mpi tests: skipped, Python 3 not found")
  return()
endif()
foreach(_case same_reports faulted_rank killed_rank compare_reads_it worker_listings summary)
  add_test(NAME mpi.${_case} COMMAND ${Python3_EXECUTABLE}
    ${CMAKE_CURRENT_LIST_DIR}/mpi/mpi_test.py $<TARGET_FILE:folvane> $<TARGET_FILE:folvane-mpi>
    $<TARGET_FILE:folvane-compare> $<TARGET_FILE:folvane_fault_shim> ${MPIEXEC_EXECUTABLE}
    ${_case})
  set_tests_properties(mpi.${_case} PROPERTIES LABELS "mpi" TIMEOUT 3600)
endforeach()

# The check of a file another node listed, on this machine's file system.
set(folvane_back_end_paths ${folvane_back_end})
list(TRANSFORM folvane_back_end_paths PREPEND ${PROJECT_SOURCE_DIR}/)
add_executable(elsewhere_tests mpi/elsewhere_test.cpp ${PROJECT_SOURCE_DIR}/src/platform/posix_elsewhere.cpp
  ${folvane_back_end_paths})
target_link_libraries(elsewhere_tests PRIVATE folvane_core ${folvane_libraries} GTest::gtest
  GTest::gtest_main)
target_include_directories(elsewhere_tests PRIVATE $<TARGET_PROPERTY:folvane,INCLUDE_DIRECTORIES>)
gtest_discover_tests(elsewhere_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "mpi")
