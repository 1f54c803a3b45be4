// The CRC-32 table, computed by the compiler (see make_crc32_table).
#include "checksum/crc32.h"

constexpr crc32_byte_table computed_table = make_crc32_table();
const crc32_byte_table crc32_table = computed_table;
