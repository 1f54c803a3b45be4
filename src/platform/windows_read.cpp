// Reading files for their checksums on Windows.
//
// A listed file is opened in the directory its search holds, by the name
// it was listed with, and must be the file listed (windows_listing.cpp);
// it is opened for sequential reading and read with fs::read_range into
// one buffer of 256 KiB, the size the POSIX back end reads (reads of
// 64 KiB to 1 MiB measured alike there). A file's CRC covers exactly the bytes its
// listing shows: reading stops at the listed size, and a file that ends
// sooner is a read error. Others may go on reading, writing and deleting
// the file while it is read; a file another program holds open without
// sharing it, or whose bytes it has locked, cannot be read and shows ERROR.
//
// One file is read at a time, so the state of the file being read is kept
// here once.
#include "platform/fs.h"
#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace {

enum { READ_SIZE = 256 * 1024 };
alignas(4096) unsigned char read_buffer[READ_SIZE];

struct reading {
    fs::file_handle file;
    file_size_t size;   // as listed: what is read, no more, no less
    file_size_t done;   // bytes handed out so far
};

reading current;

}  // namespace

int file_open(const char *path, const find_record *listed, read_handle *file)
{
    fs::file_handle f;
    file_size_t size = listed ? listed->size : 0;
    int opened = windows::open_listed_file(listed, &f);
    if (opened < 0) {
        fs::entry given = listed ? windows::entry_of(*listed) : fs::entry{};
        opened = fs::open_file_path(path, listed ? &given : nullptr, &f, &size) ==
                 fs::outcome::ok;
    }
    if (!opened)
        return 0;
    current.file = f;
    current.size = size;
    current.done = 0;
    file->system_handle = f.value;
    file->state = &current;
    return 1;
}

int file_next_block(read_handle *file, const unsigned char **data, size_t *length)
{
    reading *r = (reading *)file->state;
    if (r->done >= r->size)
        return 0;
    file_size_t left = r->size - r->done;
    size_t want = left < (file_size_t)READ_SIZE ? (size_t)left : (size_t)READ_SIZE;
    // A failed read (a locked range, a device error) and an end before the
    // listed size both mean the listed bytes cannot be read.
    if (fs::read_range(r->file, r->done, read_buffer, want) != fs::outcome::ok)
        return -1;
    r->done += want;
    *data = read_buffer;
    *length = want;
    return 1;
}

void file_close(read_handle *file)
{
    reading *r = (reading *)file->state;
    fs::close_file(r->file);
}

// One file at a time, read by the caller.
int file_crc_ahead(const char *, const find_record *, const crc_engine_calls *, uint32_t *)
{
    return -1;
}
