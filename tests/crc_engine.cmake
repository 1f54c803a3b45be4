# Every CRC-32 engine this machine can run, against the byte-at-a-time
# reference and, when it is installed, against zlib; and crc32_combine,
# joining the CRCs of pieces that each engine checksummed.
add_executable(crc_engine_tests ${CMAKE_CURRENT_LIST_DIR}/crc32_engine_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crc32_combine_test.cpp)
target_link_libraries(crc_engine_tests PRIVATE folvane_core GTest::gtest GTest::gtest_main)
target_include_directories(crc_engine_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
find_package(ZLIB QUIET)
if(ZLIB_FOUND)
  target_link_libraries(crc_engine_tests PRIVATE ZLIB::ZLIB)
  target_compile_definitions(crc_engine_tests PRIVATE FOLVANE_TEST_ZLIB=1)
endif()
gtest_discover_tests(crc_engine_tests DISCOVERY_TIMEOUT 60)

# The constants the engines use are the generator's output.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME crc32_constants_generated
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/gen_crc32_constants.py
            --check ${PROJECT_SOURCE_DIR}/src/checksum/crc32_constants.h)
endif()
