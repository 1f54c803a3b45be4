// The one header through which the core (app, scan, checksum, report) sees
// the system. Each back end implements everything declared here and the
// build links exactly one: posix.cpp with posix_fs.cpp and the engine
// (src/engine/, which answers the finds and reads over fs.h; Linux, macOS,
// the BSDs), windows.cpp with the other windows_*.cpp and the engine
// (folvane.exe) or dos/
// (FOLVANE.COM). A test may link a back end of its own.
//
// The operations follow the MS-DOS function calls the program was designed
// around: a current drive, one current directory per drive, and finds that
// deliver one directory entry at a time into a caller-owned record. Systems
// without drives answer for a single unnamed drive.
#ifndef FOLVANE_PLATFORM_H
#define FOLVANE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if defined(FOLVANE_DOS)
typedef uint32_t file_size_t;   // DOS sizes and byte sums are 32-bit
enum { TEXT_BUFFER = 256, NAME_BUFFER = 13 };
#elif defined(_WIN32)
typedef uint64_t file_size_t;
// A name holds up to 255 UTF-16 units, each at most 3 bytes of UTF-8.
enum { TEXT_BUFFER = 4096, NAME_BUFFER = 768 };
#else
typedef uint64_t file_size_t;   // true sizes; 4 GiB and more do not wrap
enum { TEXT_BUFFER = 4096, NAME_BUFFER = 256 };
#endif

// Attribute bits of a directory entry, as DOS stores them.
enum {
    ATTR_READ_ONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_VOLUME = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20
};

// What differs from one system to another, as constant data of the back end.
struct platform_properties {
    char switch_char;      // first character of an option: '/' or '-'
    char separator;        // path separator: '\\' or '/'
    bool drive_prefix;     // texts begin with a drive letter and a colon
    bool fold_case;        // paths and listed names are shown in upper case
    bool canonical_texts;  // a directory is shown by its canonical text,
                           // whatever path named it (POSIX realpath);
                           // otherwise a text names a directory only when it
                           // is exactly the text the system reports
    bool crlf;             // line ends are written as CR LF
    const char *program_name;  // as the usage message names the program
    unsigned text_limit;   // characters in a directory text or full path
    unsigned mask_limit;   // characters in a mask
    char alt_separator;    // also taken as a separator in arguments, or 0
    bool utf8_names;       // names are UTF-8: padded by characters shown
    bool unc_paths;        // a text beginning with two separators names a
                           // network share (\\server\share), on no drive
    bool error_output;     // standard error and the exit status tell of wrong
                           // usage and of what was not read or matched
                           // nothing; otherwise (DOS) the report alone tells,
                           // and the status is 0 unless it was not written
};

extern const platform_properties platform;

// The entry a find delivers. On DOS this is the find's own 43-byte record
// (the disk transfer area); elsewhere the search state is a handle owned by
// the back end, released by find_close.
#if defined(FOLVANE_DOS)
struct __attribute__((packed)) find_record {
    unsigned char reserved[21];
    uint8_t attrib;
    uint16_t time;     // bits 11-15 hour, 5-10 minute, 0-4 seconds / 2
    uint16_t date;     // bits 9-15 year - 1980, 5-8 month, 0-4 day
    file_size_t size;
    char name[NAME_BUFFER];
};
#else
struct find_record {
    void *search;      // back end's state of this search
    uint8_t attrib;
    uint16_t time;     // bits 11-15 hour, 5-10 minute, 0-4 seconds / 2
    uint16_t date;     // bits 9-15 year - 1980, 5-8 month, 0-4 day
    file_size_t size;
    char name[NAME_BUFFER];
    // What the entry was when it was listed (device and inode on POSIX; 0
    // where the back end has no such thing), so that what is opened later
    // can be checked to be what was listed.
    uint64_t device, inode;
};
#endif

// The years a directory entry's date holds (seven bits of the year).
enum { DOS_FIRST_YEAR = 1980, DOS_LAST_YEAR = DOS_FIRST_YEAR + 127 };

// Packs a local date and time as a directory entry holds them (the seconds
// halved). A year before DOS_FIRST_YEAR gives the first moment an entry
// can hold, one after DOS_LAST_YEAR the last.
inline void pack_dos_time(unsigned year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second, uint16_t *date, uint16_t *time)
{
    if (year < DOS_FIRST_YEAR) {
        *date = (0 << 9) | (1 << 5) | 1;
        *time = 0;
    } else if (year > DOS_LAST_YEAR) {
        *date = (127 << 9) | (12 << 5) | 31;
        *time = (23 << 11) | (59 << 5) | 29;
    } else {
        *date = (uint16_t)(((year - DOS_FIRST_YEAR) << 9) | (month << 5) | day);
        *time = (uint16_t)((hour << 11) | (minute << 5) | (second / 2));
    }
}

// Results of find_first and find_next: 0 is an entry.
enum {
    FIND_OK = 0,
    FIND_NONE = 1,        // nothing (more) matches, or no such directory
    FIND_UNREADABLE = 2   // the directory exists but cannot be listed
};

// Drive 1 is A. Systems without drives report drive 1 and ignore selection.
int current_drive(void);
void select_drive(int drive);

// Writes the full text of the current directory of `drive` (0: the current
// drive) into `out` (TEXT_BUFFER bytes): drive, colon and separator, then the
// path, with no trailing separator except at the root. Returns 1, or 0 when
// the directory cannot be read (no such drive).
int drive_directory(int drive, char *out);

// Makes `text` the current directory of its drive. The result is not used by
// the program; a failure leaves the current directory as it was.
void change_directory(const char *text);

// Where platform.canonical_texts is set: writes the canonical full text of
// the directory that `text` names (no trailing separator except at the root)
// and returns 1; returns 0 when `text` names no directory. Changes nothing.
// Other systems return 0.
int canonical_directory(const char *text, char *out);

// What the scan of one file argument will search for, told before its
// first find_first: every directory is searched for the files that match
// `mask` and `file_attributes` and then, when `descends`, for its
// subdirectories (mask "*.*", `directory_attributes`), before any other.
// A back end that works ahead of the scan lists each directory once for
// both searches and lists the next directories before the scan comes.
struct scan_plan {
    const char *mask;
    unsigned file_attributes;
    unsigned directory_attributes;
    bool descends;
};
// find_end ends what a run's searches left (threads, listings) once its
// last search has ended. DOS searches one entry at a time and keeps
// nothing.
#if defined(FOLVANE_DOS)
inline void find_plan(const scan_plan *)
{
}
inline void find_end(void)
{
}
#else
void find_plan(const scan_plan *plan);
void find_end(void);
#endif

// Starts a search for the entries of directory `dir` (its text, ending with
// a separator) whose names match `mask` (at most platform.text_limit
// characters for both together). An entry with none of the hidden, system,
// volume and directory bits is always returned; one with any of them only
// when `attributes` holds each of those it carries. On FIND_OK the first
// entry is in `record`.
// `listed` is the entry by which the directory was listed in its parent,
// or null for a directory named on the command line: where the system can
// tell, a directory that is no longer the one listed (swapped for a link
// during the run) is FIND_UNREADABLE, never searched.
// Every search that find_first started, whatever it returned, ends with
// find_close on the same record.
int find_first(const char *dir, const char *mask, unsigned attributes,
               const find_record *listed, find_record *record);
int find_next(find_record *record);
void find_close(find_record *record);

// Reading a file's contents for its checksum. The handle's state is the back
// end's; file_next_block hands out the next piece of the file, in order.
struct read_handle {
#if defined(FOLVANE_DOS)
    uint16_t dos_handle;
    unsigned char buffer[2048];
#else
    intptr_t system_handle;
    void *state;
#endif
};

// Returns 1 and an open handle, or 0 when the file cannot be opened, or
// (where the system can tell) is no longer the file `listed` describes.
// `listed` is the file's entry as its directory's search delivered it, or
// null. Hosted systems read exactly the listed size (the whole file when
// `listed` is null); DOS reads to the end of the file.
int file_open(const char *path, const find_record *listed, read_handle *file);
// Returns 1 with the next `*length` (> 0) bytes at `*data`, valid until the
// next call; 0 at the end; -1 when a read failed, when a hosted system's
// file ended before its listed size or when a read would have to wait.
int file_next_block(read_handle *file, const unsigned char **data, size_t *length);
void file_close(read_handle *file);

// Tells whether the walk may go one directory deeper: 1 when the stack has
// room for another level of the scan and for reading a file there.
int platform_room_for_level(void);

// Runs `task(argument)` on a thread of its own, beside the caller's, with
// a stack that holds as deep a walk as the run's own: for a program that
// runs two walks at once (folvane-compare, a tree against a tree).
// platform_join waits for it to end. Returns null, starting nothing, where
// no such thread can be had or where walks may not run side by side (on
// Windows, resolving an argument moves the process's current directory):
// the caller then runs the task itself. Not on DOS.
struct platform_task;
platform_task *platform_start(void (*task)(void *), void *argument);
void platform_join(platform_task *task);

// Writes one line on standard error saying that `argument` is not scanned
// and why (`what`, then the system's reason for the last failure).
void platform_error(const char *argument, const char *what);

// Writes `text` as one line on standard error, after the program's name
// and a colon, where platform.error_output is set; clears the progress line
// first where one is shown. Elsewhere it writes nothing.
void platform_message(const char *text);

// Tells whether standard output is a terminal, where a person waits for each
// line, rather than a file or a pipe.
int platform_output_interactive(void);

// The checksum of a listed file as the back end reads it, where it reads
// files its own way (on other threads, ahead of the scan): 1 and the CRC in
// `*crc`; 0 when its listed bytes cannot be read (as file_crc); -1 when the
// caller reads the file itself with file_open. Files are asked for in the
// order of their search; `listed` is the entry its search delivered.
#if defined(FOLVANE_DOS)
inline int file_crc_ahead(const char *, const find_record *, uint32_t *)
{
    return -1;   // one file at a time, read by the caller
}
#else
int file_crc_ahead(const char *path, const find_record *listed, uint32_t *crc);
#endif

// Writes report bytes to standard output exactly as given. Returns 1, or 0
// when they could not all be written.
int platform_write(const char *data, size_t length);

// Runs the program: the back end prepares the process, calls `program`, and
// returns the status to exit with.
typedef int (*program_entry)(int argc, char **argv);
int platform_run(int argc, char **argv, program_entry program);

#endif
