# The core: the front end, the scan, the checksums and the report, compiled
# alike into the hosted program, the tests and FOLVANE.COM. Paths are below
# the source directory. The program entry (src/app/main.cpp) and the CRC
# engine (cmake/crc_engine.cmake for hosted builds, the byte-at-a-time
# engine for MS-DOS) are added by each build.
set(FOLVANE_CORE_SOURCES
  src/app/front_end.cpp
  src/app/resolve.cpp
  src/scan/scan.cpp
  src/checksum/crc32_table.cpp
  src/checksum/crc32_bytewise.cpp
  src/checksum/file_crc.cpp
  src/checksum/identity.cpp
  src/report/output.cpp
  src/report/fields.cpp
  src/report/format.cpp)
