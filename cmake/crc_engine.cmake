# Sources of crc32_update for the hosted builds, and the per-file flags they
# need. folvane_crc_configure(target) applies anything target-wide.
set(FOLVANE_CRC_SOURCES src/checksum/crc32.cpp)
function(folvane_crc_configure target)
endfunction()
