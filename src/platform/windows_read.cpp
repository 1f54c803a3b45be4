// Reading files for their checksums on Windows.
//
// A listed file is opened in the directory its search holds, by the name
// it was listed with, and must be the file listed (windows_listing.cpp);
// it is opened for sequential reading and read with ReadFile into one
// buffer of 256 KiB, the size the POSIX back end reads (reads of 64 KiB to
// 1 MiB measured alike there). A file's CRC covers exactly the bytes its
// listing shows: reading stops at the listed size, and a file that ends
// sooner is a read error. Others may go on reading, writing and deleting
// the file while it is read; a file another program holds open without
// sharing it, or whose bytes it has locked, cannot be read and shows ERROR.
//
// One file is read at a time, so the state of the file being read is kept
// here once.
// Lean: the full header names a type NAME_BUFFER (NetBIOS).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace {

enum { READ_SIZE = 256 * 1024 };
alignas(4096) unsigned char read_buffer[READ_SIZE];

struct reading {
    HANDLE handle;
    file_size_t size;   // as listed: what is read, no more, no less
    file_size_t done;   // bytes handed out so far
};

reading current;

// Only files on a disk are read: whatever else a name may open (a device,
// a pipe) is never waited on. A directory cannot be opened here at all:
// CreateFileW opens one only when asked for backup semantics.
bool is_disk_file(HANDLE h)
{
    return GetFileType(h) == FILE_TYPE_DISK;
}

}  // namespace

int file_open(const char *path, const find_record *listed, read_handle *file)
{
    bool from_search;
    HANDLE h = windows::open_listed_file(listed, &from_search);
    if (!from_search) {
        wchar_t wide[windows::SYSTEM_PATH];
        if (!windows::system_path(path, wide))
            return 0;
        h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER size = {};
    if (!is_disk_file(h) || (!listed && !GetFileSizeEx(h, &size))) {
        CloseHandle(h);
        return 0;
    }
    current.handle = h;
    current.size = listed ? listed->size : (file_size_t)size.QuadPart;
    current.done = 0;
    file->system_handle = (intptr_t)h;
    file->state = &current;
    return 1;
}

int file_next_block(read_handle *file, const unsigned char **data, size_t *length)
{
    reading *r = (reading *)file->state;
    if (r->done >= r->size)
        return 0;
    file_size_t left = r->size - r->done;
    DWORD want = left < (file_size_t)READ_SIZE ? (DWORD)left : (DWORD)READ_SIZE;
    DWORD n = 0;
    // A failed read (a locked range, a device error) and an end before the
    // listed size both mean the listed bytes cannot be read.
    if (!ReadFile(r->handle, read_buffer, want, &n, nullptr) || n == 0)
        return -1;
    r->done += n;
    *data = read_buffer;
    *length = n;
    return 1;
}

void file_close(read_handle *file)
{
    reading *r = (reading *)file->state;
    CloseHandle(r->handle);
}

// One file at a time, read by the caller.
int file_crc_ahead(const char *, const find_record *, const crc_engine_calls *, uint32_t *)
{
    return -1;
}
