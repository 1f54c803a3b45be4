// Where the build has no liburing, the read-ahead's workers read every file
// with read() (posix_ring.cpp says what the ring is for).
#include "platform/posix_internal.h"

posix::ring *posix::ring_open()
{
    return nullptr;
}

void posix::ring_close(ring *)
{
}

bool posix::ring_usable(const ring *)
{
    return false;
}

bool posix::ring_checksum(ring *, ring_file *, size_t, uint32_t (*)(const void *, size_t, uint32_t))
{
    return false;
}
