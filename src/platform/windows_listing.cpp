// Listing a directory on Windows, and opening what it listed.
//
// A directory is opened and held while its search lasts, read whole with
// GetFileInformationByHandleEx (names, attributes, times and file IDs) and
// its entries sorted by their UTF-8 names, byte by byte, as on POSIX, so
// that a copy of a tree on another file system lists alike. A listed entry
// is opened in the directory held, by the name it was listed with (the
// system's NtCreateFile, relative to a directory handle), and checked to be
// what was listed: a subdirectory is never entered through a link, and a
// name is never taken for a path. Opening relative to the directory also
// spares Windows the walk down every directory of a deep path (Wine's
// server still takes it). Masks are matched by the program on the long
// name (mask_match): the system's own matching also tries the 8.3 short
// name, so that "*.htm" would select "page.html".

// Lean: the full header names a type NAME_BUFFER (NetBIOS).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>
#include <stdlib.h>
#include <string.h>

#include "platform/listing.h"
#include "platform/mask_match.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/windows_internal.h"

namespace {

using listing::grow;
using listing::wanted;
using windows::is_slash;

// --- Listing a directory ------------------------------------------------------

struct entry {
    size_t name;   // offset in the search's names (UTF-8)
    size_t wide;   // offset in the search's system names (UTF-16)
    uint8_t attrib;
    uint16_t date, time;
    file_size_t size;
    uint64_t id;          // the system's file ID, 0 where it has none
    ULONGLONG written;    // the time of the last write, as the system keeps it
    bool unusable;        // never opened: its name is no name in a path, or
                          // it is a directory that is never entered
};

// One search: the entries of a directory, sorted by name, of which those
// that match its mask and attributes are delivered, and the directory
// itself, held open until the search ends, so that an entry is opened in
// the directory that listed it, by the name it was listed with.
struct search {
    entry *entries;
    size_t count, capacity, next;   // `next`: the entry find_next looks at
    char *names;
    size_t names_used, names_capacity;
    wchar_t *wides;
    size_t wides_used, wides_capacity;
    HANDLE directory;
    const char *mask;
    unsigned attributes;
    // Which subdirectory this is, for the next search of it: the entry of
    // the parent's search it was opened by (null for a directory named on
    // the command line).
    const struct search *parent;
    size_t parent_entry;
    bool complete;   // the directory was read whole
};

bool add_entry(search *s, const char *name, const wchar_t *wide, size_t wide_length,
               const entry &e)
{
    size_t length = strlen(name) + 1;
    if (!grow(&s->entries, &s->capacity, s->count + 1) ||
        !grow(&s->names, &s->names_capacity, s->names_used + length) ||
        !grow(&s->wides, &s->wides_capacity, s->wides_used + wide_length + 1))
        return false;
    s->entries[s->count] = e;
    s->entries[s->count].name = s->names_used;
    s->entries[s->count].wide = s->wides_used;
    memcpy(s->names + s->names_used, name, length);
    s->names_used += length;
    memcpy(s->wides + s->wides_used, wide, wide_length * sizeof(wchar_t));
    s->wides[s->wides_used + wide_length] = L'\0';
    s->wides_used += wide_length + 1;
    s->count++;
    return true;
}

void free_search(search *s)
{
    if (s) {
        if (s->directory && s->directory != INVALID_HANDLE_VALUE)
            CloseHandle(s->directory);
        free(s->entries);
        free(s->names);
        free(s->wides);
        free(s);
    }
}

const char *sorting_names;   // the names of the search being sorted

// By name, byte by byte; names the system lists alike (names of Linux that
// are not UTF-8 all become U+FFFD under Wine) by file ID, so that the order
// does not depend on the order the system listed them in.
int by_name(const void *a, const void *b)
{
    const entry *x = (const entry *)a, *y = (const entry *)b;
    int order = strcmp(sorting_names + x->name, sorting_names + y->name);
    if (order != 0)
        return order;
    return x->id < y->id ? -1 : x->id > y->id;
}

// The zone's rule for `year` (its offset and daylight saving time that
// year, as far as the system keeps the zone's history), or null for the
// system's current rule. The last year asked for is kept.
const TIME_ZONE_INFORMATION *zone_rule(WORD year)
{
    static bool zone_read, have_zone, have_rule;
    static DYNAMIC_TIME_ZONE_INFORMATION zone;
    static WORD rule_year;
    static TIME_ZONE_INFORMATION rule;
    if (!zone_read) {
        zone_read = true;
        have_zone = GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
    }
    if (!have_zone)
        return nullptr;
    if (rule_year != year) {
        rule_year = year;
        have_rule = GetTimeZoneInformationForYear(year, &zone, &rule);
    }
    return have_rule ? &rule : nullptr;
}

// DOS packs local time from 1980 to 2107; outside that range the nearest
// end is shown. The local time is the one that held on that date by the
// zone's rule for that year, as the system keeps it (not today's offset,
// which FileTimeToLocalFileTime would apply). A time the system cannot
// convert is placed by its own value: before 1601 (negative, as Wine shows
// such Linux times) or in the first years it is early, else late. Files of
// a tree often share their times: the last conversion is kept.
void pack_time(ULONGLONG value, uint16_t *date, uint16_t *time)
{
    static bool known;
    static ULONGLONG known_when;
    static uint16_t known_date, known_time;
    if (known && value == known_when) {
        *date = known_date;
        *time = known_time;
        return;
    }
    FILETIME when;
    when.dwLowDateTime = (DWORD)value;
    when.dwHighDateTime = (DWORD)(value >> 32);
    SYSTEMTIME utc, local;
    bool split = (LONGLONG)value >= 0 && FileTimeToSystemTime(&when, &utc);
    bool converted = split && SystemTimeToTzSpecificLocalTime(zone_rule(utc.wYear), &utc, &local);
    bool early = converted ? local.wYear < 1980 : !split || (LONGLONG)value < 0 || utc.wYear < 1980;
    if (early) {
        *date = (0 << 9) | (1 << 5) | 1;
        *time = 0;
    } else if (!converted || local.wYear > 2107) {
        *date = (127 << 9) | (12 << 5) | 31;
        *time = (23 << 11) | (59 << 5) | 29;
    } else {
        *date = (uint16_t)(((local.wYear - 1980) << 9) | (local.wMonth << 5) | local.wDay);
        *time = (uint16_t)((local.wHour << 11) | (local.wMinute << 5) | (local.wSecond / 2));
    }
    known = true;
    known_when = value;
    known_date = *date;
    known_time = *time;
}

// Opening a name relative to a directory held open: the system's own call,
// which the W calls do not offer. Looked up once.
typedef NTSTATUS(NTAPI *create_file_call)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                          PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                          ULONG, PVOID, ULONG);

create_file_call create_file()
{
    static create_file_call call;
    static bool looked;
    if (!looked) {
        looked = true;
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll)
            call = (create_file_call)(void (*)(void))GetProcAddress(ntdll, "NtCreateFile");
    }
    return call;
}

// Opens the entry `name` (`length` units) of the directory `directory`, by
// that name only: the name is never a path, so nothing but that entry of
// that directory is opened. Returns INVALID_HANDLE_VALUE when it cannot be
// opened.
HANDLE open_in(HANDLE directory, const wchar_t *name, size_t length, ACCESS_MASK access,
               ULONG options)
{
    create_file_call call = create_file();
    if (!call || length == 0 || length > 255)
        return INVALID_HANDLE_VALUE;
    UNICODE_STRING text;
    text.Buffer = (PWSTR)name;
    text.Length = text.MaximumLength = (USHORT)(length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES where;
    InitializeObjectAttributes(&where, &text, OBJ_CASE_INSENSITIVE, directory, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE h = nullptr;
    NTSTATUS status = call(&h, access | SYNCHRONIZE, &where, &io, nullptr, 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                           options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return status >= 0 && h ? h : INVALID_HANDLE_VALUE;
}

// What an open handle says of its file: attributes, size, time of the last
// write and file ID. Asked without the volume's serial number, which
// GetFileInformationByHandle adds and Wine fetches from another process
// on every call.
struct handle_facts {
    DWORD attributes;
    file_size_t size;
    ULONGLONG written;
    uint64_t id;
};

typedef NTSTATUS(NTAPI *query_file_call)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                         FILE_INFORMATION_CLASS);

bool facts_of(HANDLE h, handle_facts *out)
{
    static query_file_call query;
    static bool looked;
    if (!looked) {
        looked = true;
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll)
            query = (query_file_call)(void (*)(void))GetProcAddress(ntdll,
                                                                    "NtQueryInformationFile");
    }
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    FILE_INTERNAL_INFORMATION internal;
    IO_STATUS_BLOCK io;
    if (!query || query(h, &io, &internal, sizeof internal, FileInternalInformation) < 0 ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return false;
    out->attributes = basic.FileAttributes;
    out->size = (file_size_t)standard.EndOfFile.QuadPart;
    out->written = (ULONGLONG)basic.LastWriteTime.QuadPart;
    out->id = (uint64_t)internal.IndexNumber.QuadPart;
    return true;
}

// A name the system listed that cannot stand for itself in a path: it
// holds a separator (Linux allows '\', and Wine shows it), so that joined
// to its directory it would name something else.
bool holds_separator(const wchar_t *name, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (is_slash(name[i]))
            return true;
    return false;
}

const ULONG NAME_SURROGATE = 0x20000000;   // the tag bit of links, as IsReparseTagNameSurrogate

// What a directory that is a reparse point is to the program.
enum { ORDINARY, SYMBOLIC_LINK, NOT_ENTERED };

// A directory symbolic link is left out, as a link to a directory is on
// POSIX; a junction or a mount point (a Linux mount point under Wine) is
// listed but never entered; other reparse points (deduplicated or cloud
// directories) are ordinary directories. The tag is the one the listing
// gave, or else the one the directory itself gives, opened as it is: Wine
// lists no tags, and opens a Linux symbolic link as its target.
int reparse_kind(HANDLE directory, const wchar_t *name, size_t length, ULONG tag)
{
    if (tag == 0) {
        HANDLE h = open_in(directory, name, length, FILE_READ_ATTRIBUTES,
                           FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
        if (h == INVALID_HANDLE_VALUE)
            return NOT_ENTERED;
        FILE_ATTRIBUTE_TAG_INFO info;
        bool known = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
        CloseHandle(h);
        if (!known)
            return NOT_ENTERED;
        if (!(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return SYMBOLIC_LINK;   // followed on opening
        tag = info.ReparseTag;
    }
    if (tag == IO_REPARSE_TAG_SYMLINK)
        return SYMBOLIC_LINK;
    return tag & NAME_SURROGATE ? NOT_ENTERED : ORDINARY;
}

// The system's description of one entry, as the directory lists it.
struct listed_entry {
    const wchar_t *name;
    size_t length;
    DWORD attributes;
    ULONG tag;   // the reparse tag, where the system gives it
    uint64_t id;
    file_size_t size;
    ULONGLONG written;
};

// Fills `e` from the entry the system found in the open `directory`.
// Returns false for what is never listed: a directory symbolic link (no
// loops, nothing counted twice), and devices. A symbolic link to a file
// is listed as its target: its attributes, size, time and file ID, when
// the target can be opened; a link whose target is missing is left as
// itself (and cannot be read).
bool describe(HANDLE directory, listed_entry *found, entry *e)
{
    if (found->attributes & FILE_ATTRIBUTE_DEVICE)
        return false;
    bool is_directory = found->attributes & FILE_ATTRIBUTE_DIRECTORY;
    bool reparse = found->attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    e->unusable = holds_separator(found->name, found->length);
    if (is_directory && reparse && !e->unusable) {
        int kind = reparse_kind(directory, found->name, found->length, found->tag);
        if (kind == SYMBOLIC_LINK)
            return false;
        e->unusable = kind == NOT_ENTERED;
    }
    if (!is_directory && reparse && !e->unusable &&
        (found->tag == 0 || (found->tag & NAME_SURROGATE))) {
        HANDLE h = open_in(directory, found->name, found->length, FILE_READ_ATTRIBUTES, 0);
        handle_facts target;
        if (h != INVALID_HANDLE_VALUE && facts_of(h, &target) &&
            !(target.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            found->attributes = target.attributes;
            found->size = target.size;
            found->written = target.written;
            found->id = target.id;
        }
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    // The system keeps the DOS bits at the DOS positions.
    e->attrib = (uint8_t)(found->attributes & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM |
                                               ATTR_DIRECTORY | ATTR_ARCHIVE));
    e->size = is_directory ? 0 : found->size;
    e->id = found->id;
    e->written = found->written;
    pack_time(found->written, &e->date, &e->time);
    return true;
}

// Failures of opening a directory named by its path that mean there is no
// such directory (or drive).
bool is_missing(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MORE_FILES:
        return true;
    default:
        return false;
    }
}

// The entry the search of `listed` delivered last, when `listed` is that
// search's record; else null.
const entry *delivered(const find_record *listed, search **s_out)
{
    search *s = listed ? (search *)listed->search : nullptr;
    if (!s || s->next == 0 || s->next > s->count || !s->directory ||
        s->directory == INVALID_HANDLE_VALUE)
        return nullptr;
    const entry *e = &s->entries[s->next - 1];
    if (strcmp(s->names + e->name, listed->name) != 0)
        return nullptr;
    *s_out = s;
    return e;
}

// Tells whether the open `h` is still the entry `e` that was listed: the
// same file ID where the system gives one, else the same size, time of the
// last write and attributes.
bool is_entry(HANDLE h, const entry &e, bool is_directory)
{
    handle_facts now;
    if (!facts_of(h, &now) || !(now.attributes & FILE_ATTRIBUTE_DIRECTORY) != !is_directory)
        return false;
    if (e.id != 0)
        return now.id == e.id;
    if (is_directory)
        return true;
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return now.size == e.size && now.written == e.written &&
           (now.attributes & kept) == (DWORD)(e.attrib & kept);
}

// The directory of a search: a subdirectory is opened in its parent, held
// by the parent's search, by the name it was listed with, never through a
// link, and must still be the directory listed; a directory named on the
// command line is opened by its path (a link there is followed).
int open_directory(const char *dir, const find_record *listed, HANDLE *out)
{
    search *parent;
    const entry *e = delivered(listed, &parent);
    if (e) {
        if (e->unusable || !(e->attrib & ATTR_DIRECTORY))
            return FIND_UNREADABLE;
        const wchar_t *name = parent->wides + e->wide;
        HANDLE h = open_in(parent->directory, name, wcslen(name),
                           FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT |
                               FILE_OPEN_FOR_BACKUP_INTENT);
        if (h == INVALID_HANDLE_VALUE)
            return FIND_UNREADABLE;
        FILE_ATTRIBUTE_TAG_INFO tag;
        bool link = !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
                    ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                     (tag.ReparseTag & NAME_SURROGATE));
        if (link || !is_entry(h, *e, true)) {
            CloseHandle(h);
            return FIND_UNREADABLE;
        }
        *out = h;
        return FIND_OK;
    }
    wchar_t path[windows::SYSTEM_PATH];
    if (!windows::system_path(dir, path))
        return FIND_UNREADABLE;
    HANDLE h = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return is_missing(GetLastError()) ? FIND_NONE : FIND_UNREADABLE;
    handle_facts facts;
    if (!facts_of(h, &facts) || !(facts.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return FIND_NONE;
    }
    // A subdirectory listed by a search that is not at hand: it must at
    // least not have become a link.
    if (listed && (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        return FIND_UNREADABLE;
    }
    *out = h;
    return FIND_OK;
}

// One batch of a directory's entries, as the system returns them.
alignas(8) unsigned char batch[64 * 1024];

// Reads the directory `dir` whole, sorted by name.
int read_directory(const char *dir, const find_record *listed, search *s)
{
    int status = open_directory(dir, listed, &s->directory);
    if (status != FIND_OK)
        return status;
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (status == FIND_OK) {
        if (!GetFileInformationByHandleEx(s->directory, kind, batch, sizeof batch)) {
            if (GetLastError() != ERROR_NO_MORE_FILES)
                status = FIND_UNREADABLE;
            break;
        }
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const FILE_ID_BOTH_DIR_INFO *info = (const FILE_ID_BOTH_DIR_INFO *)(batch + at);
            listed_entry found = {info->FileName, info->FileNameLength / sizeof(wchar_t),
                                  info->FileAttributes,
                                  (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                                      ? info->EaSize
                                      : 0,
                                  (uint64_t)info->FileId.QuadPart,
                                  (file_size_t)info->EndOfFile.QuadPart,
                                  (ULONGLONG)info->LastWriteTime.QuadPart};
            wchar_t wide[256];
            char name[NAME_BUFFER];
            bool named = found.length > 0 && found.length < 256;
            if (named) {
                memcpy(wide, found.name, found.length * sizeof(wchar_t));
                wide[found.length] = L'\0';
                named = windows::to_utf8(wide, name, sizeof name);
            }
            entry e;
            if (named && !is_dot_entry(name) && describe(s->directory, &found, &e) &&
                !add_entry(s, name, found.name, found.length, e)) {
                status = FIND_UNREADABLE;
                break;
            }
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
    }
    if (status == FIND_OK && s->count > 1) {
        sorting_names = s->names;
        qsort(s->entries, s->count, sizeof(entry), by_name);
    }
    return status;
}

// Delivers the next entry that matches the search's mask and attributes.
int deliver(find_record *record)
{
    search *s = (search *)record->search;
    const entry *found = nullptr;
    while (!found && s && s->next < s->count) {
        const entry &e = s->entries[s->next++];
        if (mask_matches(s->mask, s->names + e.name) && wanted(e.attrib, s->attributes))
            found = &e;
    }
    if (!found)
        return FIND_NONE;
    const entry &e = *found;
    record->attrib = e.attrib;
    record->date = e.date;
    record->time = e.time;
    record->size = e.size;
    record->device = 0;
    record->inode = e.id;
    const char *name = s->names + e.name;
    size_t length = strnlen(name, sizeof record->name - 1);
    memcpy(record->name, name, length);
    record->name[length] = '\0';
    return FIND_OK;
}

}  // namespace

void *windows::open_listed_file(const find_record *listed, bool *from_search)
{
    search *s;
    const entry *e = delivered(listed, &s);
    *from_search = e != nullptr;
    if (!e || e->unusable || (e->attrib & ATTR_DIRECTORY))
        return INVALID_HANDLE_VALUE;
    const wchar_t *name = s->wides + e->wide;
    HANDLE h = open_in(s->directory, name, wcslen(name), GENERIC_READ,
                       FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
    if (h != INVALID_HANDLE_VALUE && !is_entry(h, *e, false)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

namespace {

// The scan searches each subdirectory twice in a row, for its files and
// then for its subdirectories: the last search that ended is kept,
// directory and entries, and taken again when the next search is of the
// same entry of the same parent's search. Every search that ends takes
// the place of the one kept, so the parent of the one kept is still open.
search *kept;

search *take_kept(const find_record *listed)
{
    search *s = kept, *parent = nullptr;
    kept = nullptr;
    if (!s)
        return nullptr;
    if (!delivered(listed, &parent) || s->parent != parent ||
        s->parent_entry != parent->next - 1) {
        free_search(s);
        return nullptr;
    }
    s->next = 0;
    return s;
}

}  // namespace

int find_first(const char *dir, const char *mask, unsigned attributes,
               const find_record *listed, find_record *record)
{
    search *s = take_kept(listed);
    int status = FIND_OK;
    if (!s) {
        s = (search *)calloc(1, sizeof(search));
        if (!s) {
            record->search = nullptr;
            return FIND_UNREADABLE;
        }
        search *parent;
        if (delivered(listed, &parent)) {
            s->parent = parent;
            s->parent_entry = parent->next - 1;
        }
        status = read_directory(dir, listed, s);
        s->complete = status == FIND_OK;
    }
    s->mask = mask;
    s->attributes = attributes;
    record->search = s;
    return status == FIND_OK ? deliver(record) : status;
}

int find_next(find_record *record)
{
    return deliver(record);
}

void find_close(find_record *record)
{
    search *s = (search *)record->search;
    record->search = nullptr;
    free_search(kept);
    kept = nullptr;
    if (s && s->complete && s->parent)
        kept = s;
    else
        free_search(s);
}

