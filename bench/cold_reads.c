/* How to keep many small reads in flight on cold storage: reads every file
 * named on standard input (one path a line) whole, up to 8 KiB, either on
 * N threads, each opening, reading and closing one file at a time, or with
 * io_uring at queue depth N, each file an open, a read and a close linked
 * in the ring on a registered descriptor slot. Nothing is computed over the
 * bytes. Run it after dropping the page cache:
 *
 *     find TREE -type f | sort > list
 *     sync; echo 3 > /proc/sys/vm/drop_caches
 *     time cold_reads threads 16 < list
 *     sync; echo 3 > /proc/sys/vm/drop_caches
 *     time cold_reads uring 64 < list
 *
 * Built by hand, as it needs liburing (Debian: liburing-dev), which folvane
 * itself does not use:
 *
 *     cc -O2 -o cold_reads bench/cold_reads.c -luring -lpthread
 *
 * Prints the number of files and bytes read to standard error. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <liburing.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { BUFFER = 8192, MOST = 1024 };

static char **paths;
static size_t count;
static atomic_size_t next_path;
static atomic_ulong bytes, failures;

static void *reader(void *unused)
{
    char buffer[BUFFER];
    (void)unused;
    for (;;) {
        size_t i = atomic_fetch_add(&next_path, 1);
        if (i >= count)
            return NULL;
        int fd = open(paths[i], O_RDONLY | O_CLOEXEC | O_NOATIME | O_NONBLOCK);
        if (fd < 0) {
            atomic_fetch_add(&failures, 1);
            continue;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n >= 0)
            atomic_fetch_add(&bytes, (unsigned long)n);
        else
            atomic_fetch_add(&failures, 1);
        close(fd);
    }
}

static int with_threads(int threads)
{
    pthread_t t[MOST];
    for (int i = 0; i < threads; i++)
        if (pthread_create(&t[i], NULL, reader, NULL) != 0)
            return 1;
    for (int i = 0; i < threads; i++)
        pthread_join(t[i], NULL);
    return 0;
}

/* The ring: slot s holds one file at a time, its open, read and close
 * linked; the close's completion frees the slot. */
static int with_ring(int depth)
{
    struct io_uring ring;
    if (io_uring_queue_init((unsigned)depth * 4, &ring, 0) != 0 ||
        io_uring_register_files_sparse(&ring, (unsigned)depth) != 0) {
        fprintf(stderr, "cold_reads: io_uring is not available here\n");
        return 1;
    }
    char (*buffers)[BUFFER] = malloc((size_t)depth * BUFFER);
    int free_slots[MOST], free_count = 0, in_flight = 0;
    for (int s = 0; s < depth; s++)
        free_slots[free_count++] = s;
    size_t submitted = 0;
    while (submitted < count || in_flight > 0) {
        while (free_count > 0 && submitted < count) {
            int s = free_slots[--free_count];
            struct io_uring_sqe *e = io_uring_get_sqe(&ring);
            io_uring_prep_openat_direct(e, AT_FDCWD, paths[submitted++],
                                        O_RDONLY | O_NOATIME, 0, (unsigned)s);
            e->flags |= IOSQE_IO_LINK;
            e->user_data = (uint64_t)s << 2;
            e = io_uring_get_sqe(&ring);
            io_uring_prep_read(e, s, buffers[s], BUFFER, 0);
            e->flags |= IOSQE_FIXED_FILE | IOSQE_IO_LINK;
            e->user_data = (uint64_t)s << 2 | 1;
            e = io_uring_get_sqe(&ring);
            io_uring_prep_close_direct(e, (unsigned)s);
            e->user_data = (uint64_t)s << 2 | 2;
            in_flight++;
        }
        io_uring_submit_and_wait(&ring, 1);
        struct io_uring_cqe *c;
        unsigned head, seen = 0;
        io_uring_for_each_cqe(&ring, head, c)
        {
            seen++;
            int s = (int)(c->user_data >> 2), step = (int)(c->user_data & 3);
            if (step == 1 && c->res >= 0)
                atomic_fetch_add(&bytes, (unsigned long)c->res);
            else if (step < 2 && c->res < 0)
                atomic_fetch_add(&failures, 1);
            if (step == 2) {
                free_slots[free_count++] = s;
                in_flight--;
            }
        }
        io_uring_cq_advance(&ring, seen);
    }
    io_uring_queue_exit(&ring);
    free(buffers);
    return 0;
}

int main(int argc, char **argv)
{
    int n = argc == 3 ? atoi(argv[2]) : 0;
    if (n < 1 || n > MOST || (strcmp(argv[1], "threads") != 0 && strcmp(argv[1], "uring") != 0)) {
        fprintf(stderr, "usage: cold_reads threads|uring N < list (N from 1 to %d)\n", MOST);
        return 2;
    }
    size_t capacity = 1024;
    paths = malloc(capacity * sizeof *paths);
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        if (count == capacity)
            paths = realloc(paths, (capacity *= 2) * sizeof *paths);
        paths[count++] = strdup(line);
    }
    int status = strcmp(argv[1], "threads") == 0 ? with_threads(n) : with_ring(n);
    fprintf(stderr, "%zu files, %lu bytes, %lu failures\n", count, (unsigned long)bytes,
            (unsigned long)failures);
    return status;
}
