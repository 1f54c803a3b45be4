// The back end for MS-DOS: each operation is one or a few interrupt 21h
// calls. FOLVANE.COM lives in one segment, which CS, DS, ES and SS all hold,
// so a pointer's value is its offset in that segment.
#include "platform/dos/properties.h"
#include "platform/platform.h"

const platform_properties platform = dos_properties;

static_assert(sizeof(find_record) == 43, "find_record is DOS's find record, the DTA itself");

namespace {

enum { READ_SIZE = sizeof(((read_handle *)nullptr)->buffer) };

// DOS error codes that the finds tell apart.
enum {
    FILE_NOT_FOUND = 0x02,
    PATH_NOT_FOUND = 0x03,
    INVALID_DRIVE = 0x0F,
    NO_MORE_FILES = 0x12
};

// The registers an INT 21h call takes and returns.
struct dos_registers {
    uint16_t ax, bx, cx, dx, si;
};

// Calls INT 21h with `r` and stores the returned registers back in it.
// Returns true when DOS reports an error (carry set); the code is then in ax.
bool int21(dos_registers &r)
{
    bool failed;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si)
                 :
                 : "memory");
    return failed;
}

uint16_t offset_of(const void *p)
{
    return (uint16_t)(uintptr_t)p;
}

// The disk transfer area, as a segment and an offset: the caller's may lie
// in another segment than the program's.
struct far_address {
    uint16_t segment, offset;
};

far_address disk_transfer_area()
{
    uint16_t ax = 0x2F00, segment, offset;
    asm volatile("pushw %%es\n\tint $0x21\n\tmov %%es, %%dx\n\tpopw %%es"
                 : "+a"(ax), "=b"(offset), "=d"(segment)
                 :
                 : "memory");
    return {segment, offset};
}

void set_disk_transfer_area(far_address area)
{
    uint16_t ax = 0x1A00;
    asm volatile("pushw %%ds\n\tmov %%cx, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax)
                 : "c"(area.segment), "d"(area.offset)
                 : "memory");
}

far_address program_address(const void *p)
{
    uint16_t segment;
    asm("mov %%ds, %0" : "=r"(segment));
    return {segment, offset_of(p)};
}

// Makes find call `r` (4Eh or 4Fh) with `record` as the disk transfer area
// and puts the caller's transfer area back afterwards. Returns true when
// DOS reports an error, whose code is then in r.ax.
bool find_call(dos_registers &r, find_record *record)
{
    far_address saved = disk_transfer_area();
    set_disk_transfer_area(program_address(record));
    bool failed = int21(r);
    set_disk_transfer_area(saved);
    return failed;
}

// Returns the entry found in `record`, its name mended: DOSBox gives a name
// without an extension on a FAT image a trailing dot ("README."), which DOS
// itself never does. "." and ".." stay as they are.
int deliver(find_record *record)
{
    unsigned length = 0;
    while (length < NAME_BUFFER - 1 && record->name[length])
        length++;
    record->name[length] = '\0';
    bool dots_only = true;
    for (unsigned i = 0; i < length; i++)
        dots_only = dots_only && record->name[i] == '.';
    if (length > 0 && !dots_only && record->name[length - 1] == '.')
        record->name[length - 1] = '\0';
    return FIND_OK;
}

}  // namespace

int current_drive(void)
{
    dos_registers r = {0x1900, 0, 0, 0, 0};
    int21(r);
    return (r.ax & 0xFF) + 1;
}

void select_drive(int drive)
{
    if (drive < 1 || drive > 26)
        return;
    dos_registers r = {0x0E00, 0, 0, (uint16_t)(drive - 1), 0};
    int21(r);
}

// DOS writes the path below the root without drive and leading backslash,
// at most 64 bytes on MS-DOS and 80 on DOSBox; `out` has TEXT_BUFFER.
int drive_directory(int drive, char *out)
{
    if (drive < 0 || drive > 26)
        return 0;
    int letter = drive != 0 ? drive : current_drive();
    out[0] = (char)('A' + letter - 1);
    out[1] = ':';
    out[2] = '\\';
    dos_registers r = {0x4700, 0, 0, (uint16_t)drive, offset_of(out + 3)};
    return !int21(r);
}

void change_directory(const char *text)
{
    dos_registers r = {0x3B00, 0, 0, offset_of(text), 0};
    int21(r);
}

int canonical_directory(const char *, char *)
{
    return 0;
}

// DOS cannot tell a directory it may not list from one that is not there:
// a missing path, drive or match is FIND_NONE; only other failures, such as
// a drive that is not ready, are FIND_UNREADABLE. The volume bit is never
// passed on: with it DOS would look for the volume label.
int find_first(const char *dir, const char *mask, unsigned attributes, const find_record *,
               find_record *record)
{
    char pattern[TEXT_BUFFER];   // the scan keeps both within the limit
    unsigned n = 0;
    const char *parts[] = {dir, mask};
    for (const char *text : parts)
        while (*text && n + 1 < sizeof pattern)
            pattern[n++] = *text++;
    pattern[n] = '\0';
    dos_registers r = {0x4E00, 0, (uint16_t)(attributes & ~ATTR_VOLUME), offset_of(pattern), 0};
    if (!find_call(r, record))
        return deliver(record);
    switch (r.ax) {
    case FILE_NOT_FOUND:
    case PATH_NOT_FOUND:
    case INVALID_DRIVE:
    case NO_MORE_FILES:
        return FIND_NONE;
    default:
        return FIND_UNREADABLE;
    }
}

int find_next(find_record *record)
{
    dos_registers r = {0x4F00, 0, 0, 0, 0};
    return find_call(r, record) ? FIND_NONE : deliver(record);
}

// A DOS search holds nothing outside its record.
void find_close(find_record *)
{
}

int file_open(const char *path, const find_record *, read_handle *file)
{
    dos_registers r = {0x3D00, 0, 0, offset_of(path), 0};   // open for reading
    if (int21(r))
        return 0;
    file->dos_handle = r.ax;
    return 1;
}

int file_next_block(read_handle *file, const unsigned char **data, size_t *length)
{
    dos_registers r = {0x3F00, file->dos_handle, READ_SIZE, offset_of(file->buffer), 0};
    if (int21(r))
        return -1;
    if (r.ax == 0)
        return 0;
    *data = file->buffer;
    *length = r.ax;
    return 1;
}

void file_close(read_handle *file)
{
    dos_registers r = {0x3E00, file->dos_handle, 0, 0, 0};
    int21(r);
}

// Standard output is handle 1. DOS writes fewer bytes than asked only when
// the disk is full.
int platform_write(const char *data, size_t length)
{
    while (length > 0) {
        uint16_t chunk = length < 0x8000 ? (uint16_t)length : 0x8000;
        dos_registers r = {0x4000, 1, chunk, offset_of(data), 0};
        if (int21(r) || r.ax != chunk)
            return 0;
        data += chunk;
        length -= chunk;
    }
    return 1;
}

// The start-up code refuses to run without the stack that the deepest tree
// DOS can name needs (the 255-character directory text bounds the depth).
int platform_room_for_level(void)
{
    return 1;
}

// Never called here: a drive whose current directory cannot be read is
// taken at its root.
void platform_error(const char *, const char *)
{
}

// The report alone tells what was not read (platform.error_output is not set).
void platform_message(const char *)
{
}

// The report goes out 512 bytes at a time, often enough on a console.
int platform_output_interactive(void)
{
    return 0;
}

int platform_run(int argc, char **argv, program_entry program)
{
    return program(argc, argv);
}
