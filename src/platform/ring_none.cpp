// Reading many small files at once, where the system has no way to (or the
// build found none): there is no ring, and every file is read on its own.
#include "platform/fs.h"

fs::ring *fs::ring_open()
{
    return nullptr;
}

void fs::ring_close(ring *)
{
}

bool fs::ring_read_all(ring *, ring_read *, size_t)
{
    return false;
}
