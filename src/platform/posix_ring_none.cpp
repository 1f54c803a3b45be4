// Where the build has no liburing, the read-ahead's workers read every file
// with read() (posix_ring.cpp says what the ring is for).
#include "platform/posix_internal.h"

bool posix::ring_checksum(ring_file *, size_t, uint32_t (*)(const void *, size_t, uint32_t))
{
    return false;
}
