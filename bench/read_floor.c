/* The floor for bench/trees.sh: walks a tree the way folvane does (every
 * entry stat'ed, symbolic links never followed) and reads every regular file
 * fully, with the same read size, without computing anything over the bytes.
 * The time it takes is what the walk and the reading cost on their own.
 *
 *     read_floor [-b BYTES] PATH...
 *
 * Prints the number of files and bytes read to standard error.
 */
#define _XOPEN_SOURCE 700
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned char *buffer;
static size_t block = 256 * 1024;
static unsigned long long files, bytes, failures;

static int open_quietly(const char *path)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#ifdef O_NOATIME
    int fd = open(path, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    return open(path, flags);
}

static int visit(const char *path, const struct stat *st, int type, struct FTW *where)
{
    (void)where;
    if (type != FTW_F || !S_ISREG(st->st_mode))
        return 0;
    int fd = open_quietly(path);
    if (fd < 0) {
        failures++;
        return 0;
    }
    for (;;) {
        ssize_t n = read(fd, buffer, block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failures++;
        if (n <= 0)
            break;
        bytes += (unsigned long long)n;
    }
    close(fd);
    files++;
    return 0;
}

int main(int argc, char **argv)
{
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "-b") == 0) {
        block = (size_t)strtoul(argv[i + 1], NULL, 0);
        i += 2;
    }
    if (i >= argc || block == 0) {
        fprintf(stderr, "usage: read_floor [-b BYTES] PATH...\n");
        return 2;
    }
    buffer = aligned_alloc(4096, (block + 4095) / 4096 * 4096);
    if (!buffer)
        return 1;
    for (; i < argc; i++) {
        if (nftw(argv[i], visit, 64, FTW_PHYS) != 0) {
            perror(argv[i]);
            return 1;
        }
    }
    fprintf(stderr, "read_floor: %llu files, %llu bytes, %llu failures\n", files, bytes,
            failures);
    return failures ? 1 : 0;
}
