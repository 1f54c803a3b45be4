// Contents and CRC texts that the suites make alike: files whose every
// byte counts, and the CRCs a report shows for them.
#ifndef FOLVANE_TESTS_SUPPORT_CONTENTS_H
#define FOLVANE_TESTS_SUPPORT_CONTENTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace support {

// `size` bytes that differ with `seed` and along the file (the pattern
// shifts every 4 KiB), so that a piece read twice, lost or out of place
// changes the CRC.
std::string pattern_bytes(size_t size, unsigned seed);

// `value` as eight hexadecimal digits, upper case unless `lower`.
std::string hex8(uint32_t value, bool lower = false);

// The CRC-32 of `data` as a report shows it.
std::string crc_hex(const std::string &data, bool lower = false);

}  // namespace support

#endif
