// Reading files for their checksums on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

enum { READ_SIZE = 256 * 1024 };
alignas(4096) unsigned char read_buffer[READ_SIZE];

int open_for_reading(const char *path)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#ifdef O_NOATIME
    int fd = open(path, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    return open(path, flags);
}

}  // namespace

int file_open(const char *path, read_handle *file)
{
    int fd = open_for_reading(path);
    if (fd < 0)
        return 0;
    // Only regular files are read: whatever took a listed file's place, a
    // FIFO or a device, is not waited on.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    file->system_handle = fd;
    file->state = nullptr;
    return 1;
}

int file_next_block(read_handle *file, const unsigned char **data, size_t *length)
{
    for (;;) {
        ssize_t n = read((int)file->system_handle, read_buffer, READ_SIZE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        *data = read_buffer;
        *length = (size_t)n;
        return 1;
    }
}

void file_close(read_handle *file)
{
    close((int)file->system_handle);
}
