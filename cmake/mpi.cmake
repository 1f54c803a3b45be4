# folvane-mpi, where an MPI library is found: rank 0 runs folvane's scan on
# folvane's back end and engine, the other ranks read and checksum files.
# Not under the sanitizers: the MPI library's own allocations and threads
# are not theirs to judge, and its reports would fail every run.
if(FOLVANE_SANITIZE OR FOLVANE_SANITIZE_THREAD)
  message(STATUS "folvane-mpi: not built under the sanitizers")
  set(FOLVANE_MPI OFF)
  return()
endif()
find_package(MPI COMPONENTS C QUIET)
if(NOT MPI_C_FOUND)
  message(STATUS "folvane-mpi: MPI not found (Debian: apt-get install libopenmpi-dev openmpi-bin); not built")
  set(FOLVANE_MPI OFF)
  return()
endif()
set(FOLVANE_MPI ON)
message(STATUS "folvane-mpi: ${MPI_C_LIBRARIES}")
add_executable(folvane-mpi src/app/mpi_main.cpp src/app/summary.cpp src/cluster/coordinator.cpp
  src/cluster/worker.cpp src/platform/posix_elsewhere.cpp ${folvane_back_end})
target_include_directories(folvane-mpi PRIVATE $<TARGET_PROPERTY:folvane,INCLUDE_DIRECTORIES>)
target_link_libraries(folvane-mpi PRIVATE folvane_core ${folvane_libraries} MPI::MPI_C)
# The C interface alone: the C++ bindings are not used.
target_compile_definitions(folvane-mpi PRIVATE OMPI_SKIP_MPICXX=1 MPICH_SKIP_MPICXX=1)
target_compile_options(folvane-mpi PRIVATE -Wall -Wextra)
